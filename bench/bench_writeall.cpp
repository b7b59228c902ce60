// Times "Записать все" of the parameter page against the device emulator over a pseudo-terminal
// and prints what the program adds to the device's own time: the run's length beside the sum of
// the emulator's reply delays (two per row: the write and its read-back, and for text
// read-backs the one read interval time-out that ends each of them), and the longest gap
// between two ticks of a 10 ms timer while the run goes on.
//
//   bench_writeall [reply delay in ms] [read interval in ms]     (defaults 2 and 200)

#include <cstdio>
#include <string>

#include "bench_support.h"
#include "link/commands.h"
#include "support/scripted_prompt.h"
#include "workbench/params/paramcatalog.h"
#include "workbench/params/parampage.h"
#include "workbench/params/paramtable.h"
#include "workbench/params/paramwrite.h"

namespace {

// A value every row can take: the first item of a list, "1-1" for a display format, else 1.
QString BenchValue(const ParamRow& row)
{
    if (row.isList())
        return SplitItems(row.Items()).value(0);
    const int code = row.codeNumber();
    if (code >= 714 && code <= 717)
        return QStringLiteral("1-1");
    return QStringLiteral("1");
}

void FillWriteColumn(TParamPage& page)
{
    for (int i = 0; i < page.model()->count(); ++i)
        page.model()->setField(i, kFieldWriteValue, BenchValue(page.model()->row(i)));
}

// Rows whose value the conversion takes, and of them those going by the text protocol, for the
// protocol state `state`.
void CountRows(const TParamPage& page, uint8_t state, int& sent, int& byText)
{
    const uint8_t saved = DeviceProtocolState.load();
    DeviceProtocolState = state;
    sent = byText = 0;
    for (const ParamRow& row : page.model()->rows()) {
        const auto value = ConvertWriteValue(row, BenchValue(row), SplitItems(row.Items()).indexOf(BenchValue(row)));
        if (!value)
            continue;
        ++sent;
        byText += value->textRoad;
    }
    DeviceProtocolState = saved;
}

}  // namespace

int main(int argc, char** argv)
{
    PageBench bench(argc, argv, {"0", "A0", "A0"});
    if (!bench.ready())
        return 1;
    TParamPage& page = bench.page();
    const auto writeAll = [](TParamPage& p) { p.bbWriteAllClick(); };
    // The summary box of the rows refused is answered at once.
    ScriptedPrompt prompt;
    ScopedPrompts prompts(prompt);

    // Every row answers; the text read-backs end by the interval time-out.
    int sent = 0;
    int byText = 0;
    CountRows(page, kProtocolText, sent, byText);
    PageRunsReport report;
    report.button = "\"Записать все\"";
    FillWriteColumn(page);
    report.full = bench.run(writeAll);
    int written = 0;
    for (const ParamRow& row : page.model()->rows())
        written += !row.ReadValue().isEmpty();
    if (written != sent) {
        std::fprintf(stderr, "%d of %d rows were written\n", written, sent);
        return 1;
    }
    const int rows = page.model()->count();
    report.everyRowAnswers = std::to_string(sent) + " rows sent, " + std::to_string(byText) +
                             " by the text protocol; " + std::to_string(rows - sent) + " refused before sending";
    // The protocol probe, then a write and a read-back per row sent.
    report.fullReplies = 1 + 2 * sent;
    report.textReplies = 1 + byText;
    report.textReplyName = "text read-backs";

    // The same device without the text protocol: every extended write is refused at once, the
    // classic rows are written and read back; each exchange ends as soon as its bytes are in.
    bench.device.model.setTextProtocol(false);
    int classicSent = 0;
    int classicByText = 0;
    CountRows(page, kProtocolClassicOnly, classicSent, classicByText);
    report.classicOnly = "extended writes refused at once";
    FillWriteColumn(page);
    report.classic = bench.run(writeAll);
    // The probe and every extended write end with one NAK; a classic row is a write and a read.
    report.classicReplies = 1 + 2 * (classicSent - classicByText) + classicByText;
    bench.print(report);
    return 0;
}
