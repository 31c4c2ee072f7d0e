#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

class QImage;

namespace tavelo::image {

using Bytes = std::vector<uint8_t>;

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const Rect&) const = default;
};

struct RectF {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

// Limits for decoding outside input: images larger than this are refused
// before any pixel memory is allocated.
struct DecodeLimits {
    int maxSide = 16384;
    int64_t maxPixels = 64LL * 1024 * 1024;
};

// A decoded bitmap (Qt Gui's QImage underneath), usable off the main thread.
// Copies share pixels until written.
class Image {
public:
    Image();
    ~Image();
    Image(const Image&);
    Image& operator=(const Image&);
    Image(Image&&) noexcept;
    Image& operator=(Image&&) noexcept;

    static std::optional<Image> decode(std::span<const uint8_t> bytes, const DecodeLimits& limits = {});
    // A premultiplied RGBA canvas filled with transparent pixels.
    static std::optional<Image> transparentCanvas(int width, int height);
    // Reads only the header: pixel size and format name ("png", "jpeg", …).
    struct Info {
        int width = 0;
        int height = 0;
        std::string format;
    };
    static std::optional<Info> probe(std::span<const uint8_t> bytes);

    bool isNull() const;
    int width() const;
    int height() const;

    // Alpha (0…255) of the pixel at x, y, the origin being the top-left pixel.
    uint8_t alphaAt(int x, int y) const;
    // Row-major premultiplied RGBA8 copy of the pixels (top row first).
    std::vector<uint8_t> rgbaPixels() const;
    // Sets a pixel from straight (not premultiplied) RGBA; for building test images.
    void setPixel(int x, int y, uint8_t r, uint8_t g, uint8_t b, uint8_t a);

    std::optional<Image> cropped(const Rect& rect) const;
    // A copy scaled smoothly so that its longer side is maxSide.
    Image scaledToLongerSide(int maxSide) const;
    // Draws other into rect (may overflow the canvas) with high-quality interpolation.
    void drawImage(const Image& other, const RectF& rect);

    // Encodes as the named format ("png", "jpeg", …); quality 0…100, -1 = default.
    std::optional<Bytes> encode(const std::string& format, int quality = -1) const;

    // Whether the picture is a template (a mask recoloured by the UI); carried along unchanged.
    bool isTemplate() const { return template_; }
    void setTemplate(bool value) { template_ = value; }

    const QImage& qimage() const;

private:
    explicit Image(const QImage& image);
    std::unique_ptr<QImage> image_;
    bool template_ = false;
};

// Scales an encoded image so its longer side is maxPixelSize, re-encoded in its
// own format (JPEG when unknown) at quality 90. Nothing when the image is not
// larger than that, not an image, or cannot be encoded.
std::optional<Bytes> downsampledImageData(std::span<const uint8_t> bytes, double maxPixelSize);

}  // namespace tavelo::image
