// The simulator's frame decoder against any byte stream: the same frames however the bytes are split,
// every frame a well-formed one, and nothing counted that did not come in.
#include "FrameDecoder.h"
#include "FuzzCheck.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view in(reinterpret_cast<const char*>(data), size);

    Sim::FrameDecoder whole;
    Sim::DecodeResult a;
    whole.feed(in, 1000.0, a);
    const size_t pending = whole.pending();
    whole.finish(a);

    Sim::FrameDecoder bytes;
    Sim::DecodeResult b;
    for (size_t i = 0; i < size; ++i)
        bytes.feed(in.substr(i, 1), 1000.0 + static_cast<double>(i), b);
    FUZZ_CHECK(bytes.pending() == pending, "a frame in progress depends on how the bytes are split");
    bytes.finish(b);

    FUZZ_CHECK(a.frames.size() == b.frames.size(), "frames depend on how the bytes are split");
    FUZZ_CHECK(a.partial == b.partial && a.stray == b.stray, "counts depend on how the bytes are split");
    FUZZ_CHECK(pending < Sim::kFrameLength, "a frame in progress longer than a frame");
    FUZZ_CHECK(a.frames.size() * Sim::kFrameLength + static_cast<size_t>(a.stray) <= size,
               "more counted than came in");
    FUZZ_CHECK(static_cast<size_t>(a.partial) <= size, "more partial frames than bytes");
    for (size_t i = 0; i < a.frames.size(); ++i) {
        const Sim::DecodedFrame& f = a.frames[i];
        FUZZ_CHECK(f.text == b.frames[i].text, "frames depend on how the bytes are split");
        FUZZ_CHECK(f.text.size() == Sim::kFrameLength && f.text[0] == 'X' && f.text.substr(7) == "000",
                   "a frame that is not X, six digits, 000");
        FUZZ_CHECK(f.gapsMs.size() == Sim::kFrameLength - 1 && b.frames[i].gapsMs.size() == f.gapsMs.size(),
                   "a frame without its nine intervals");
        FUZZ_CHECK(!f.validTime || (f.hour <= 23 && f.minute <= 59 && f.second <= 59),
                   "a valid time out of range");
        FUZZ_CHECK(f.displayText().size() == 8, "a display text that is not hh:mm:ss");
        for (double gap : b.frames[i].gapsMs)
            FUZZ_CHECK(gap == 1.0, "an interval that is not the time between two bytes");
    }
    return 0;
}
