#include "platform/jpegimage.h"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace {

// Pictures beyond this are refused rather than allocated (a forged header can claim
// 65500 x 65500).
constexpr unsigned long kMaxPixels = 64ul * 1024 * 1024;

// libjpeg-turbo writes straight into the byte order of QImage::Format_RGB32 (filler 0xFF).
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
constexpr J_COLOR_SPACE kRgb32 = JCS_EXT_BGRX;
#else
constexpr J_COLOR_SPACE kRgb32 = JCS_EXT_XRGB;
#endif

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

void OnErrorExit(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

void OnOutputMessage(j_common_ptr) {}  // nothing on stderr; warnings are counted instead

// Keeps C++ objects with destructors out of the frame that setjmp/longjmp cross: the image
// lives in the caller and is only assigned here.
bool DecodeInto(const unsigned char* bytes, unsigned long size, QImage* out)
{
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = OnErrorExit;
    err.pub.output_message = OnOutputMessage;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes, size);
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    const bool grey = cinfo.num_components == 1;
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    cinfo.out_color_space = grey ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : kRgb32;
    jpeg_calc_output_dimensions(&cinfo);
    const unsigned long pixels = static_cast<unsigned long>(cinfo.output_width) * cinfo.output_height;
    if (cinfo.output_width == 0 || cinfo.output_height == 0 || pixels > kMaxPixels) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    const int width = static_cast<int>(cinfo.output_width);
    const int height = static_cast<int>(cinfo.output_height);
    *out = QImage(width, height, grey ? QImage::Format_Grayscale8 : QImage::Format_RGB32);
    // CMYK comes as 4 bytes a pixel too; it is turned into RGB in place below.
    if (out->isNull()) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_start_decompress(&cinfo);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out->scanLine(static_cast<int>(cinfo.output_scanline));
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    // Adobe writes CMYK inverted; others plain.
    const bool inverted = cinfo.saw_Adobe_marker;
    jpeg_finish_decompress(&cinfo);
    const long warnings = err.pub.num_warnings;  // corrupt or truncated data
    jpeg_destroy_decompress(&cinfo);
    if (warnings > 0) return false;
    if (cmyk) {
        for (int y = 0; y < height; ++y) {
            uchar* p = out->scanLine(y);
            for (int x = 0; x < width; ++x, p += 4) {
                int c = p[0], m = p[1], yl = p[2], k = p[3];
                if (!inverted) { c = 255 - c; m = 255 - m; yl = 255 - yl; k = 255 - k; }
                // Inverted values: channel = value * k / 255.
                const QRgb rgb = qRgb(c * k / 255, m * k / 255, yl * k / 255);
                *reinterpret_cast<QRgb*>(p) = rgb;
            }
        }
    }
    return true;
}

} // namespace

QImage DecodeJpeg(const QByteArray& data)
{
    if (data.isEmpty()) return QImage();
    QImage image;
    if (!DecodeInto(reinterpret_cast<const unsigned char*>(data.constData()),
                    static_cast<unsigned long>(data.size()), &image))
        return QImage();
    return image;
}
