/*
 * Writes a metafile into a temporary folder, runs wmf2svg on it as a child process, and scrapes
 * the SVG it writes into an SvgPicture with regular expressions rather than an XML parser.
 * Attribute and StyleValue each pull one attribute or one style property out of an element's text.
 * ReadBackWmf applies them to each polyline, polygon, rect and text element in document order. A
 * failure at any step gives nullopt, with its reason in error when a pointer is given.
 */
#include "support/wmf_readback.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "platform/codepage.h"

namespace {

// Returns the first name="..." in an element's attribute text, or empty when it is absent; \b
// stops e.g. "x" matching the end of "dx".
QString Attribute(const QString& attrs, const QString& name)
{
    const QRegularExpression re(QStringLiteral("\\b%1=\"([^\"]*)\"").arg(name));
    const auto m = re.match(attrs);
    return m.hasMatch() ? m.captured(1) : QString();
}

// Finds name: value at the start or after a semicolon and trims the value, so "fill:none;
// stroke:black" with "stroke" gives "black".
QString StyleValue(const QString& style, const QString& name)
{
    const QRegularExpression re(QStringLiteral("(?:^|;)\\s*%1:\\s*([^;]*)").arg(name));
    const auto m = re.match(style);
    return m.hasMatch() ? m.captured(1).trimmed() : QString();
}

}  // namespace

std::vector<SvgShape> SvgPicture::of(const QString& kind) const
{
    std::vector<SvgShape> out;
    for (const SvgShape& s : shapes)
        if (s.kind == kind) out.push_back(s);
    return out;
}

std::vector<QString> SvgPicture::texts() const
{
    std::vector<QString> out;
    for (const SvgShape& s : shapes)
        if (s.kind == QLatin1String("text")) out.push_back(FromCp1251(s.text));
    return out;
}

std::optional<SvgPicture> ReadBackWmf(const QByteArray& wmf, QString* error)
{
    // Sets the reason only when a pointer was given; the nullopt it returns converts to the
    // function's optional.
    auto fail = [error](const QString& why) {
        if (error) *error = why;
        return std::nullopt;
    };
    // The folder and everything written into it are removed when dir leaves scope, on success and
    // on failure alike.
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("picture.wmf"));
    const QString out = dir.filePath(QStringLiteral("picture.svg"));
    QFile file(in);
    if (!file.open(QIODevice::WriteOnly) || file.write(wmf) != wmf.size()) return fail(QStringLiteral("cannot write"));
    file.close();
    // posix_spawn rather than QProcess: ThreadSanitizer takes QProcess's start for a fork of a
    // threaded process and then refuses every thread the test makes afterwards.
    const QByteArray outPath = QFile::encodeName(out), inPath = QFile::encodeName(in);
    const QByteArray errPath = QFile::encodeName(dir.filePath(QStringLiteral("stderr.txt")));
    char program[] = "wmf2svg";
    char option[] = "-o";
    char* argv[] = {program, option, const_cast<char*>(outPath.constData()), const_cast<char*>(inPath.constData()),
                    nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output is dropped and standard error is captured in the folder, so a failed run can
    // quote it.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    // The program is searched for on PATH and gets this process's environment; a nonzero result
    // means the child never started.
    const int spawned = posix_spawnp(&pid, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return fail(QStringLiteral("wmf2svg did not start (package libwmf-bin)"));
    int status = 0;
    // Waits again when a signal interrupts the wait.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        QFile err(QFile::decodeName(errPath));
        err.open(QIODevice::ReadOnly);
        return fail(QStringLiteral("wmf2svg failed: ") + QString::fromLocal8Bit(err.readAll()));
    }
    QFile svgFile(out);
    if (!svgFile.open(QIODevice::ReadOnly)) return fail(QStringLiteral("no SVG written"));
    // Latin-1 keeps every byte as one character, so the 1251 text comes through untouched.
    const QString svg = QString::fromLatin1(svgFile.readAll());

    SvgPicture picture;
    // The size is wmf2svg's own, read from the width and height that open the svg element.
    const auto size = QRegularExpression(QStringLiteral("<svg\\s+width=\"([0-9.]+)\"\\s+height=\"([0-9.]+)\"")).match(svg);
    if (!size.hasMatch()) return fail(QStringLiteral("no SVG size"));
    picture.width = size.captured(1).toDouble();
    picture.height = size.captured(2).toDouble();

    // The groups are the kind, the attribute text up to the first '>', and for text the characters
    // before </text> with leading spaces dropped.
    const QRegularExpression element(
        QStringLiteral("<(polyline|polygon|rect|text)\\b([^>]*)>(?:\\s*([^<]*)</text>)?"));
    for (auto it = element.globalMatch(svg); it.hasNext();) {
        const auto m = it.next();
        SvgShape s;
        s.kind = m.captured(1);
        const QString attrs = m.captured(2);
        const QString style = Attribute(attrs, QStringLiteral("style"));
        s.stroke = StyleValue(style, QStringLiteral("stroke"));
        s.fill = StyleValue(style, QStringLiteral("fill"));
        if (s.kind == QLatin1String("polyline") || s.kind == QLatin1String("polygon")) {
            // Points are whitespace-separated "x,y" pairs; a piece without exactly one comma is
            // skipped.
            const QStringList pairs = Attribute(attrs, QStringLiteral("points")).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
            for (const QString& pair : pairs) {
                const QStringList xy = pair.split(QLatin1Char(','));
                if (xy.size() == 2) s.points.emplace_back(xy[0].toDouble(), xy[1].toDouble());
            }
        } else if (s.kind == QLatin1String("rect")) {
            s.rect = QRectF(Attribute(attrs, QStringLiteral("x")).toDouble(), Attribute(attrs, QStringLiteral("y")).toDouble(),
                            Attribute(attrs, QStringLiteral("width")).toDouble(),
                            Attribute(attrs, QStringLiteral("height")).toDouble());
        } else {
            // toLatin1 undoes the Latin-1 read, giving back the metafile's bytes.
            s.text = m.captured(3).toLatin1();
            // In matrix(a b c d e f), e and f place the base line; a about 0 with b about -1 is a
            // turn of -90 degrees, which runs the text upwards. Without a matrix the text stays at
            // (0,0) and is not vertical.
            const auto matrix = QRegularExpression(QStringLiteral(
                "matrix\\(([-0-9.]+) ([-0-9.]+) ([-0-9.]+) ([-0-9.]+) ([-0-9.]+) ([-0-9.]+)\\)"))
                                    .match(Attribute(attrs, QStringLiteral("transform")));
            if (matrix.hasMatch()) {
                s.at = QPointF(matrix.captured(5).toDouble(), matrix.captured(6).toDouble());
                s.vertical = std::abs(matrix.captured(1).toDouble()) < 0.01 && matrix.captured(2).toDouble() < -0.99;
            }
        }
        picture.shapes.push_back(s);
    }
    return picture;
}
