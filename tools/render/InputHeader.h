// What an input's header declares, where libsndfile corrects it quietly.
#pragma once

#include <cstdint>

#include <sndfile.h>

namespace render {

// The frames the input's header declares.  libsndfile shortens a WAV whose
// data chunk claims more bytes than the file holds to what is there, and
// only says so in its log ("data : 9600 (should be 4000)"); the declared
// length is read back from that line.  Otherwise, and for sample formats of
// no fixed width, the length libsndfile reports.
uint64_t declaredFrames(SNDFILE* input, const SF_INFO& info);

} // namespace render
