// TableReader, TableHead and TableWriter: the signal objects on a Table.
//
// They keep a pointer to the Table record, never to its buffer, and fetch the
// buffer through it at every frame: a resize is seen at once.  The table must
// not be null.
#pragma once

#include "objects/ObjectSupport.h"

struct TableReader {
    Table* table;

    void init(Table* t) { table = t; } // [main-thread]

    // Sample i; i must lie in 0 ... size (size is the guard sample).  Not
    // checked: the reading patch keeps its indices there.
    float read(int32_t i) const { return table->buffer[i]; } // [audio-thread]
};

struct TableHead {
    Table* table;

    void init(Table* t) { table = t; } // [main-thread]

    // The position the table's writer has reached.
    float process() const { return static_cast<float>(table->head); } // [audio-thread]
};

constexpr uint32_t kTableWriterStopped = 0xFFFFFFFFu;

struct TableWriter {
    Table* table;
    uint32_t head; // next index to write; kTableWriterStopped when stopped

    // [main-thread]
    void init(Table* t)
    {
        table = t;
        head = 0;
    }

    // Inlet 1, by atom 0: a Float x >= 0 sets head := trunc(x), a negative
    // Float or NaN stops; a Bang restarts at 0; the Symbol "stop" stops; the
    // Symbol "clear" zeroes the whole table (guard included) and keeps the
    // head.  Inlet 2: a Symbol or Hash names the table to write (a name with
    // no table keeps the current one).
    void onMessage(PatchContext* context, int inlet, const Message* message); // [audio-thread]

    void restart() { head = 0; } // [audio-thread]
    void stop() { head = kTableWriterStopped; } // [audio-thread]
    void clear(); // [audio-thread]

    // Writes x at head while head lies inside the allocated samples (the
    // guard included), then advances and publishes the head in the table.
    // A stopped writer, or one past the end, writes nothing and keeps its
    // head.  [audio-thread]
    void process(float x)
    {
        if (head < table->allocated) {
            table->buffer[head] = x;
            ++head;
            table->head = head;
        }
    }
};
