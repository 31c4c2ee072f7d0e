/*
 * Calls stopThread() on destruction, while the sink's own members still exist.
 */
#include "Platform/audio/NullSink.h"

namespace tavelo::audio {

NullSink::~NullSink() { stopThread(); }

}  // namespace tavelo::audio
