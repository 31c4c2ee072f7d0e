#pragma once
// PacketOutputQueue on Platform/audio's output queue: decodes the submitted
// packets and renders them through a sink made for each output.

#include "Platform/audio/out/AudioSink.h"
#include "Tavelo/engine/output/PacketOutputQueue.h"

#include <functional>
#include <memory>

namespace tavelo {

using AudioSinkFactory = std::function<std::unique_ptr<audio::AudioSink>()>;

PacketOutputFactory makeAudioPacketOutputFactory(AudioSinkFactory makeSink);

// The desktop's sound server (PulseAudio, or PipeWire's Pulse service).
AudioSinkFactory defaultAudioSinkFactory();

}  // namespace tavelo
