/*
 * Handles the writer's control messages, which change the head and table that process uses for the
 * next sample.
 */
#include "objects/TableObjects.h"

#include <cstring>

void TableWriter::clear()
{
    if (table->buffer != nullptr)
        std::memset(table->buffer, 0, static_cast<size_t>(table->allocated) * sizeof(float));
}

void TableWriter::onMessage(PatchContext* context, int inlet, const Message* message)
{
    if (message->atomCount < 1)
        return;
    if (inlet == 1) {
        switch (message->atomType(0)) {
        case Float: {
            const float x = message->floatAt(0);
            // NaN fails x >= 0 and stops, like a negative value.
            head = x >= 0.0f ? truncateToSamples(x) : kTableWriterStopped;
            return;
        }
        case Bang:
            // Only the writer's own head moves; table->head keeps its old value until process next
            // writes a sample.
            restart();
            return;
        case Symbol:
            if (std::strcmp(message->symbolAt(0), "stop") == 0)
                stop();
            else if (std::strcmp(message->symbolAt(0), "clear") == 0)
                clear();
            return;
        default:
            return;
        }
    }
    if (inlet == 2 && (message->atomType(0) == Symbol || message->atomType(0) == Hash)) {
        // The head carries over to the new table: at 500 with 400 allocated samples, process
        // writes nothing until the head is moved back.
        if (Table* named = context->findTable(atomHash(message, 0)))
            table = named;
    }
}
