/*
 * Wraps QImage so that callers can decode, edit, scale and encode pictures without including Qt.
 * Encoded bytes enter through probe or decode, which share one in-memory reader, and leave through
 * encode; downsampledImageData chains all of these to make a thumbnail. Failures come back as an
 * empty optional or a null image. The template flag is not part of the pixels or the encoded data,
 * so methods that derive a new picture copy it themselves.
 */
#include "Platform/image/Image.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace tavelo::image {

namespace {

// The array only points at the caller's memory, which must outlive it and everything that reads
// from it.
QByteArray asByteArray(std::span<const uint8_t> bytes) {
    // Decoding only reads, so the bytes need not be copied.
    return QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

// A reader over bytes the caller keeps alive.
struct InMemoryReader {
    // The member order matters: buffer holds a pointer to data, and reader one to buffer. Members
    // are destroyed in reverse, so neither pointer outlives its target.
    explicit InMemoryReader(std::span<const uint8_t> bytes) : data(asByteArray(bytes)), buffer(&data) {
        buffer.open(QIODevice::ReadOnly);
        reader.setDevice(&buffer);
        // Qt Gui reads PNG itself: naming it spares loading every format plug-in to sniff the bytes.
        static constexpr unsigned char kPngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
        // The length is tested first because the comparison reads eight bytes.
        if (bytes.size() >= sizeof kPngSignature &&
            std::equal(std::begin(kPngSignature), std::end(kPngSignature), bytes.begin())) {
            reader.setFormat("png");
            reader.setAutoDetectImageFormat(false);
        }
    }
    QByteArray data;
    QBuffer buffer;
    QImageReader reader;
};

}  // namespace

// image_ always points to a QImage, a null one when there is no picture, which is why the other
// methods dereference it unchecked.
Image::Image() : image_(std::make_unique<QImage>()) {}
Image::~Image() = default;
Image::Image(const QImage& image) : image_(std::make_unique<QImage>(image)) {}
Image::Image(const Image& o) : image_(std::make_unique<QImage>(*o.image_)), template_(o.template_) {}
Image& Image::operator=(const Image& o) {
    if (this != &o) {
        *image_ = *o.image_;
        template_ = o.template_;
    }
    return *this;
}
// Swapping with a fresh QImage leaves the source a valid null image instead of one without a
// QImage.
Image::Image(Image&& o) noexcept : image_(std::make_unique<QImage>()), template_(o.template_) { image_->swap(*o.image_); }
// The source receives this object's former pixels, which live on until it is destroyed or
// reassigned. Moving an image onto itself changes nothing.
Image& Image::operator=(Image&& o) noexcept {
    image_->swap(*o.image_);
    template_ = o.template_;
    return *this;
}

std::optional<Image::Info> Image::probe(std::span<const uint8_t> bytes) {
    if (bytes.empty()) return std::nullopt;
    InMemoryReader in(bytes);
    if (!in.reader.canRead()) return std::nullopt;
    const QSize size = in.reader.size();
    // A format that does not state its size up front gives no info here, though decode may still
    // read it.
    if (!size.isValid()) return std::nullopt;
    // Lower case matters because encode compares the name with "jpeg" and "jpg" exactly.
    return Info{size.width(), size.height(), in.reader.format().toLower().toStdString()};
}

std::optional<Image> Image::decode(std::span<const uint8_t> bytes, const DecodeLimits& limits) {
    if (bytes.empty()) return std::nullopt;
    InMemoryReader in(bytes);
    QImageReader& reader = in.reader;
    if (!reader.canRead()) return std::nullopt;
    const QSize size = reader.size();
    if (size.isValid()) {
        // Both limits are needed: 16384x16384 passes the side limit but has 268,435,456 pixels
        // against the default 67,108,864, while 8192x8192 just fits. The product is taken in 64
        // bits because two int sides can overflow.
        if (size.width() > limits.maxSide || size.height() > limits.maxSide ||
            static_cast<int64_t>(size.width()) * size.height() > limits.maxPixels) {
            return std::nullopt;
        }
    }
    // No per-decode QImageReader::setAllocationLimit: it is process-wide in Qt 6, so
    // a small limit for one thumbnail would stop every later image from loading.
    // Qt's own default limit bounds a file that does not tell its size up front,
    // and the decoded size is held to ours.
    QImage image;
    if (!reader.read(&image) || image.isNull()) return std::nullopt;
    // This second check covers files whose header gave no size, which skipped the first one.
    if (image.width() > limits.maxSide || image.height() > limits.maxSide ||
        static_cast<int64_t>(image.width()) * image.height() > limits.maxPixels) {
        return std::nullopt;
    }
    // 16 bits a channel (RGBA64 from a 16-bit PNG) smooth-scales into stripes and
    // blocks in this Qt; everything after works on 8 bits a channel anyway.
    if (image.depth() > 32) {
        image.convertTo(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    }
    return Image(image);
}

std::optional<Image> Image::transparentCanvas(int width, int height) {
    if (width <= 0 || height <= 0) return std::nullopt;
    QImage canvas(width, height, QImage::Format_RGBA8888_Premultiplied);
    // QImage reports a failed allocation as a null image rather than by throwing.
    if (canvas.isNull()) return std::nullopt;
    // A new QImage holds uninitialised pixels, so the fill is what makes the canvas transparent.
    canvas.fill(Qt::transparent);
    return Image(canvas);
}

bool Image::isNull() const { return image_->isNull(); }
int Image::width() const { return image_->width(); }
int Image::height() const { return image_->height(); }

// x and y must lie inside the picture.
uint8_t Image::alphaAt(int x, int y) const { return static_cast<uint8_t>(qAlpha(image_->pixel(x, y))); }

std::vector<uint8_t> Image::rgbaPixels() const {
    const QImage rgba = image_->convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    std::vector<uint8_t> out(static_cast<size_t>(rgba.width()) * rgba.height() * 4);
    for (int y = 0; y < rgba.height(); ++y) {
        const uchar* line = rgba.constScanLine(y);
        // Rows are copied one at a time through the scan line pointer, so the result is tightly
        // packed at width * 4 bytes a row whatever the source's row length. Callers can index it
        // as (y * width + x) * 4.
        std::copy(line, line + rgba.width() * 4, out.begin() + static_cast<std::ptrdiff_t>(y) * rgba.width() * 4);
    }
    return out;
}

void Image::setPixel(int x, int y, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    // The first call may convert the whole picture; later calls find the format already right.
    // setPixelColor premultiplies the straight colour for this format.
    if (image_->format() != QImage::Format_RGBA8888_Premultiplied)
        *image_ = image_->convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    image_->setPixelColor(x, y, QColor(r, g, b, a));
}

std::optional<Image> Image::cropped(const Rect& rect) const {
    const QRect r(rect.x, rect.y, rect.width, rect.height);
    // QImage::copy would fill any part outside the picture with transparent pixels, so a rectangle
    // that is not fully inside is refused.
    if (rect.width <= 0 || rect.height <= 0 || !image_->rect().contains(r)) return std::nullopt;
    QImage copy = image_->copy(r);
    if (copy.isNull()) return std::nullopt;
    Image out(copy);
    out.template_ = template_;
    return out;
}

Image Image::scaledToLongerSide(int maxSide) const {
    // The picture is fitted into a maxSide square: 4000x3000 with 1000 becomes 1000x750. A smaller
    // picture is enlarged, so callers that only want to shrink must compare sizes first, as
    // downsampledImageData does.
    Image out(image_->scaled(maxSide, maxSide, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    out.template_ = template_;
    return out;
}

void Image::drawImage(const Image& other, const RectF& rect) {
    QPainter painter(image_.get());
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.drawImage(QRectF(rect.x, rect.y, rect.width, rect.height), *other.image_);
}

std::optional<Bytes> Image::encode(const std::string& format, int quality) const {
    if (image_->isNull()) return std::nullopt;
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, QByteArray::fromStdString(format));
    writer.setQuality(quality);
    // The copy shares pixels with this image, and the conversion below replaces only the copy.
    QImage toWrite = *image_;
    // JPEG has no alpha; write it over black as the platform does.
    if (format == "jpeg" || format == "jpg") toWrite = toWrite.convertToFormat(QImage::Format_RGB32);
    // An unknown or unwritable format name fails here and gives nothing.
    if (!writer.write(toWrite)) return std::nullopt;
    return Bytes(out.begin(), out.end());
}

const QImage& Image::qimage() const { return *image_; }

std::optional<Bytes> downsampledImageData(std::span<const uint8_t> bytes, double maxPixelSize) {
    const auto info = Image::probe(bytes);
    if (!info || info->width <= 0 || info->height <= 0) return std::nullopt;
    // The header alone settles this, so a picture that is already small enough is never decoded.
    // At exactly maxPixelSize the answer is also nothing, and the caller still has its original
    // bytes.
    if (std::max(info->width, info->height) <= maxPixelSize) return std::nullopt;
    const auto decoded = Image::decode(bytes);
    if (!decoded) return std::nullopt;
    const Image thumbnail = decoded->scaledToLongerSide(static_cast<int>(std::lround(maxPixelSize)));
    std::string format = info->format.empty() ? "jpeg" : info->format;
    QList<QByteArray> writable = QImageWriter::supportedImageFormats();
    // Qt can read some formats it cannot write, so a thumbnail of such a picture becomes a JPEG
    // and its format differs from the input's.
    if (!writable.contains(QByteArray::fromStdString(format))) format = "jpeg";
    return thumbnail.encode(format, 90);
}

}  // namespace tavelo::image
