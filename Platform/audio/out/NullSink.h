#pragma once
// A sink that renders into nothing, at the pace it is given (see ClockedSink).

#include "Platform/audio/out/ClockedSink.h"

namespace tavelo::audio {

class NullSink final : public ClockedSink {
public:
    explicit NullSink(Pacing pacing = Pacing::realTime) : ClockedSink(pacing) {}
    ~NullSink() override;

private:
    void render(const float*, std::size_t) override {}
};

}  // namespace tavelo::audio
