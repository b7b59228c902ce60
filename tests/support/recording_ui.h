#pragma once
// A LinkUi double that records every call, for tests of the link without windows.
#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include <QString>
#include <QStringList>

#include "link/deviceport.h"
#include "link/linkui.h"

class RecordingUi : public LinkUi {
public:
    struct Panel { int index; QString text; };

    void AddMemoLine(const QString& line) override
    {
        {
            std::lock_guard<std::mutex> l(m_);
            memo.append(line);
        }
        if (onMemo)
            onMemo(line);
    }
    void SetStatusPanel(int index, const QString& text) override
    {
        {
            std::lock_guard<std::mutex> l(m_);
            panels.push_back({index, text});
        }
        if (onStatus)
            onStatus(text);
    }
    void ShowWarningWindow(const QString& caption, int fontSize) override { std::lock_guard<std::mutex> l(m_); warnings.append(caption); (void)fontSize; }
    void SetCalibStatus(const QString& text) override
    {
        {
            std::lock_guard<std::mutex> l(m_);
            calibStatus.append(text);
        }
        if (onStatus)
            onStatus(text);
    }
    void ShowMessageBox(const QString& text, bool warning) override
    {
        RequireLineFree("a message box of the link opened");
        std::lock_guard<std::mutex> l(m_);
        boxes.append(text);
        (void)warning;
    }
    void SetLogCheckBox(bool checked) override { std::lock_guard<std::mutex> l(m_); logCheckBox.push_back(checked); }
    void SetKeepAliveTimer(bool running) override { std::lock_guard<std::mutex> l(m_); keepAliveTimer.push_back(running); }
    void SetConverterCheckBoxEnabled(bool enabled) override { std::lock_guard<std::mutex> l(m_); converterBoxEnabled.push_back(enabled); }
    void ProcessEvents() override { ++processEventsCalls; }

    // The last text of panel `index`, or a null string when it was never set.
    QString panel(int index) const {
        std::lock_guard<std::mutex> l(m_);
        for (auto it = panels.rbegin(); it != panels.rend(); ++it)
            if (it->index == index) return it->text;
        return QString();
    }
    void clear() {
        std::lock_guard<std::mutex> l(m_);
        memo.clear(); panels.clear(); warnings.clear(); boxes.clear(); calibStatus.clear();
        logCheckBox.clear(); keepAliveTimer.clear(); converterBoxEnabled.clear();
    }

    QStringList memo;
    std::vector<Panel> panels;
    QStringList warnings;
    QStringList boxes;
    QStringList calibStatus;
    std::vector<bool> logCheckBox;
    std::vector<bool> keepAliveTimer;
    std::vector<bool> converterBoxEnabled;
    std::atomic<int> processEventsCalls{0};
    // Run after a status text (a panel or the calibration line), or a memo line, was recorded, on
    // the calling thread: a test acts there at a set moment of a run. Set them before the run.
    std::function<void(const QString& text)> onStatus;
    std::function<void(const QString& line)> onMemo;

private:
    mutable std::mutex m_;
};

// A status text without its time stamp (what stands before the first blank).
inline QString Unstamped(const QString& text)
{
    const qsizetype blank = text.indexOf(QLatin1Char(' '));
    return blank < 0 ? text : text.mid(blank + 1);
}
