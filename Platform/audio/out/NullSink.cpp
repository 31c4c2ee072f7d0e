/*
 * Stops the sink's thread while its render() override still exists.
 */
#include "Platform/audio/out/NullSink.h"

namespace tavelo::audio {

NullSink::~NullSink() { stopThread(); }

}  // namespace tavelo::audio
