#pragma once
// What the operator was told, in the order told, wherever it was: the main status bar's message
// panel, the calibration window's status line, a box of the link or a plain box, the warning
// window. For tests of what a run says last, and of what it says after a given message.

#include <mutex>
#include <string>
#include <vector>

#include <QString>

#include "support/event_serving_ui.h"
#include "support/scripted_prompt.h"

struct Told {
    std::string where;  // "status", "calibration status", "box", "warning window"
    QString text;       // status texts without their time stamp
};

// Records as its base does, and keeps every message in `told` as well.
class ToldUi : public EventServingUi {
public:
    void SetStatusPanel(int index, const QString& text) override
    {
        EventServingUi::SetStatusPanel(index, text);
        if (index == 4)
            note("status", Unstamped(text));
    }
    void SetCalibStatus(const QString& text) override
    {
        EventServingUi::SetCalibStatus(text);
        note("calibration status", Unstamped(text));
    }
    void ShowMessageBox(const QString& text, bool warning) override
    {
        EventServingUi::ShowMessageBox(text, warning);
        note("box", text);
    }
    void ShowWarningWindow(const QString& caption, int fontSize) override
    {
        EventServingUi::ShowWarningWindow(caption, fontSize);
        note("warning window", caption);
    }

    void note(const char* where, const QString& text)
    {
        std::lock_guard<std::mutex> l(toldMutex_);
        told_.push_back({where, text});
    }
    std::vector<Told> told() const
    {
        std::lock_guard<std::mutex> l(toldMutex_);
        return told_;
    }
    // The last message told at `where`, a null string when none was.
    QString last(const std::string& where) const
    {
        std::lock_guard<std::mutex> l(toldMutex_);
        for (auto it = told_.rbegin(); it != told_.rend(); ++it)
            if (it->where == where)
                return it->text;
        return QString();
    }
    void forget()
    {
        clear();
        std::lock_guard<std::mutex> l(toldMutex_);
        told_.clear();
    }

private:
    mutable std::mutex toldMutex_;
    std::vector<Told> told_;
};

// The plain boxes (message) go into the same record.
class ToldPrompt : public ScriptedPrompt {
public:
    explicit ToldPrompt(ToldUi& ui) : ui_(ui) {}
    void message(const QString& text, Kind kind = Kind::Plain, const QString& title = QString()) override
    {
        ScriptedPrompt::message(text, kind, title);
        ui_.note("box", text);
    }

private:
    ToldUi& ui_;
};

// The record as lines, for a failure's message.
inline std::string ToldLines(const std::vector<Told>& told)
{
    std::string s;
    for (const Told& t : told)
        s += "\n  " + t.where + ": " + t.text.toStdString();
    return s;
}

// What was told after the first `text` that is not `text` itself (a success, another cause, a
// box of another text); empty when `text` never came.
inline std::vector<Told> ToldOtherThanAfter(const std::vector<Told>& told, const QString& text)
{
    std::vector<Told> others;
    bool after = false;
    for (const Told& t : told) {
        after = after || t.text == text;
        if (after && t.text != text)
            others.push_back(t);
    }
    return others;
}
