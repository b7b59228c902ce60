#include "platform/codepage.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace {
// Converts with iconv; characters that have no place in the target become '?'.
QByteArray Convert(const char* to, const char* from, const QByteArray& in, const QByteArray& unknown)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return QByteArray();
    QByteArray out;
    std::vector<char> buf(in.size() * 4 + 16);
    char* src = const_cast<char*>(in.constData());
    size_t srcLeft = static_cast<size_t>(in.size());
    while (srcLeft > 0) {
        char* dst = buf.data();
        size_t dstLeft = buf.size();
        size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        out.append(buf.data(), static_cast<qsizetype>(buf.size() - dstLeft));
        if (r == static_cast<size_t>(-1)) {
            if (errno == E2BIG)
                continue;
            // EILSEQ or EINVAL: skip one input character and mark it.
            out.append(unknown);
            if (from[0] == 'U') {  // UTF-8: skip the whole sequence
                unsigned char lead = static_cast<unsigned char>(*src);
                size_t n = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
                n = std::min(n, srcLeft);
                src += n;
                srcLeft -= n;
            } else {
                ++src;
                --srcLeft;
            }
        }
    }
    iconv_close(cd);
    return out;
}
}  // namespace

QByteArray ToCp1251(const QString& text)
{
    return Convert("CP1251", "UTF-8", text.toUtf8(), QByteArray("?"));
}

QString FromCp1251(const QByteArray& bytes)
{
    // Byte 0x98 is unassigned in 1251; it shows as the replacement character.
    return QString::fromUtf8(Convert("UTF-8", "CP1251", bytes, QByteArray("\xEF\xBF\xBD")));
}
