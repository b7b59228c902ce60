// Times "Считать все" of the parameter page against the device emulator over a pseudo-terminal
// and prints what the program adds to the device's own time: the run's length beside the sum of
// the emulator's reply delays (and, for text reads, the one read interval time-out that ends
// each of them), and the longest gap between two ticks of a 10 ms timer while the run goes on.
//
//   bench_readall [reply delay in ms] [read interval in ms]     (defaults 2 and 200)

#include <cstdio>
#include <string>

#include "bench_support.h"
#include "link/frame.h"
#include "workbench/params/parampage.h"
#include "workbench/params/paramtable.h"

namespace {

bool AllRead(const TParamPage& page, bool extendedToo)
{
    for (const ParamRow& row : page.model()->rows()) {
        const bool wanted = extendedToo || IsClassicCode(row.codeNumber());
        if (wanted && (row.ReadValue().isEmpty() || row.ReadValue() == kReadFailedText))
            return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    PageBench bench(argc, argv, {"1", "A1", "A100"});
    if (!bench.ready())
        return 1;
    TParamPage& page = bench.page();
    const auto readAll = [](TParamPage& p) { p.bbReadAllClick(); };

    // Every row answers; the text rows end by the interval time-out.
    PageRunsReport report;
    report.button = "\"Считать все\"";
    report.full = bench.run(readAll);
    if (!AllRead(page, true)) {
        std::fprintf(stderr, "not every row was read\n");
        return 1;
    }
    int textRows = 0;
    for (const ParamRow& row : page.model()->rows())
        textRows += ReadsByText(row.codeNumber());
    report.everyRowAnswers = std::to_string(textRows) + " by the text protocol";
    report.fullReplies = page.model()->count() + 1;  // the protocol probe first
    report.textReplies = textRows + 1;               // the probe is a text read
    report.textReplyName = "text replies";

    // The same device without the text protocol: every extended read is refused at once, so
    // the run is made of exchanges that end as soon as their bytes are in.
    bench.device.model.setTextProtocol(false);
    report.classicOnly = "extended ones refused at once";
    report.classic = bench.run(readAll);
    if (!AllRead(page, false)) {
        std::fprintf(stderr, "not every classic row was read\n");
        return 1;
    }
    report.classicReplies = report.fullReplies;
    bench.print(report);
    return 0;
}
