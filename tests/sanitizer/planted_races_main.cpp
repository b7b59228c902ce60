// Hand-overs between workers and the window thread, some racing on purpose, for the
// ThreadSanitizer build's report test (sanitizer/tsan_report_test.cpp), which runs this
// program once per case and reads what the sanitizer printed.
//
//   planted_races runonui-step   a step run by RunOnUi and a second worker write one variable
//   planted_races posted-step    a step queued by PostToUi and its poster write one variable
//   planted_races qthread-step   a step run by RunOnUi and a QThread write one variable
//   planted_races two-posters    two workers that each post a step write one variable
//   planted_races ordered        data handed over both ways through RunOnUi and PostToUi only
//
// The racing threads tell the window thread they are done with relaxed stores: the
// sanitizer takes no ordering from those, so the race stays unordered in its eyes whichever
// thread writes first.

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include <QCoreApplication>
#include <QString>
#include <QThread>

#include "platform/runonui.h"

namespace {

int g_plain = 0;  // the variable the cases race on, or hand over

__attribute__((noinline)) void PlantedWindowStep() { g_plain = g_plain + 1; }
__attribute__((noinline)) void PlantedWorkerWrite() { g_plain = 7; }
__attribute__((noinline)) void PlantedPosterWrite() { g_plain = 3; }

void Serve(const std::function<bool()>& done) { WaitWhileProcessingEvents(done); }

int RunOnUiStep()
{
    std::atomic<bool> stepDone{false};
    std::atomic<bool> writeDone{false};
    std::thread stepper([&] {
        RunOnUi([] { PlantedWindowStep(); });
        stepDone.store(true, std::memory_order_relaxed);
    });
    std::thread writer([&] {
        PlantedWorkerWrite();
        writeDone.store(true, std::memory_order_relaxed);
    });
    Serve([&] { return stepDone.load(std::memory_order_relaxed) && writeDone.load(std::memory_order_relaxed); });
    stepper.join();
    writer.join();
    return 0;
}

int PostedStep()
{
    std::atomic<bool> stepDone{false};
    std::thread poster([&] {
        PostToUi([&] {
            PlantedWindowStep();
            stepDone.store(true, std::memory_order_relaxed);
        });
        PlantedWorkerWrite();
    });
    Serve([&] { return stepDone.load(std::memory_order_relaxed); });
    poster.join();
    return 0;
}

class WritingThread : public QThread {
public:
    std::atomic<bool> wrote{false};

protected:
    void run() override
    {
        PlantedWorkerWrite();
        wrote.store(true, std::memory_order_relaxed);
    }
};

int QThreadStep()
{
    std::atomic<bool> stepDone{false};
    // Never deleted: the program ends here, and its teardown is no part of the case.
    auto* writer = new WritingThread;
    writer->start();
    std::thread stepper([&] {
        RunOnUi([] { PlantedWindowStep(); });
        stepDone.store(true, std::memory_order_relaxed);
    });
    Serve([&] { return stepDone.load(std::memory_order_relaxed) && writer->wrote.load(std::memory_order_relaxed); });
    stepper.join();
    writer->wait();
    return 0;
}

// Posting orders a poster before the step it posts, not before the other posters.
int TwoPosters()
{
    std::atomic<int> stepsRun{0};
    // Posted from here first, so that neither worker is the one that sets up the posting.
    PostToUi([] {});
    std::thread first([&] {
        PlantedPosterWrite();
        PostToUi([&] { stepsRun.fetch_add(1, std::memory_order_relaxed); });
    });
    std::thread second([&] {
        PostToUi([&] { stepsRun.fetch_add(1, std::memory_order_relaxed); });
        PlantedWorkerWrite();
    });
    Serve([&] { return stepsRun.load(std::memory_order_relaxed) == 2; });
    first.join();
    second.join();
    return 0;
}

// What the worker wrote before a call is what the step sees, what the step wrote is what the
// worker sees after it; an exception comes back; a posted step sees what its poster wrote
// before posting it, captured or not. Nothing here may be reported.
int Ordered()
{
    std::atomic<bool> posted{false};
    bool fine = true;
    bool postedFine = false;  // window thread only
    std::thread worker([&] {
        for (int i = 0; i < 200; ++i) {
            g_plain = i;
            int seen = -1;
            RunOnUi([&] {
                seen = g_plain;
                g_plain = i + 1000;
            });
            if (seen != i || g_plain != i + 1000)
                fine = false;
        }
        try {
            RunOnUi([] { throw std::runtime_error("from the window thread"); });
            fine = false;
        } catch (const std::runtime_error& e) {
            fine = fine && std::string(e.what()) == "from the window thread";
        }
        g_plain = 5;
        const QString text = QStringLiteral("handed over");
        PostToUi([&posted, &postedFine, text] {
            postedFine = g_plain == 5 && text == QStringLiteral("handed over");
            posted.store(true, std::memory_order_relaxed);
        });
    });
    Serve([&] { return posted.load(std::memory_order_relaxed); });
    worker.join();
    if (!fine || !postedFine)
        std::fprintf(stderr, "a hand-over carried the wrong data\n");
    return fine && postedFine ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const char* which = argc > 1 ? argv[1] : "";
    if (!std::strcmp(which, "runonui-step"))
        return RunOnUiStep();
    if (!std::strcmp(which, "posted-step"))
        return PostedStep();
    if (!std::strcmp(which, "qthread-step"))
        return QThreadStep();
    if (!std::strcmp(which, "two-posters"))
        return TwoPosters();
    if (!std::strcmp(which, "ordered"))
        return Ordered();
    std::fprintf(stderr, "unknown case '%s'\n", which);
    return 2;
}
