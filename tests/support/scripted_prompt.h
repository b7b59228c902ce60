#pragma once
// A Prompt double for tests: answers from queues that the test fills and records every
// box that was asked for. An empty queue answers No / Cancel and notes that it ran dry.
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include <QString>

#include "platform/prompt.h"

class ScriptedPrompt : public Prompt {
public:
    enum class Type { Message, YesNo, Input };
    struct Call {
        Type type;
        Kind kind;      // Message only; Plain for the others
        QString title;  // as the box would show it (defaults applied); the caption of an input box
        QString text;   // the message, the question or the input prompt
        bool masked;    // Input only
    };

    void message(const QString& text, Kind kind = Kind::Plain, const QString& title = QString()) override;
    bool yesNo(const QString& text, const QString& title = QString()) override;
    bool input(const QString& caption, const QString& prompt, QString& value, bool masked = false) override;

    void pushYesNo(bool yes);
    void pushInput(bool ok, const QString& value);
    // Called with each question as it comes, before it is answered (what the test looks at
    // the moment it is asked).
    void onYesNo(std::function<void(const QString& text)> asked);

    std::vector<Call> calls() const;
    // The texts of the calls of one type, in order.
    std::vector<QString> texts(Type type) const;
    int count(Type type) const;
    // How many questions found their queue empty.
    int dryRuns() const;
    // Answers still queued (a test usually expects none left).
    size_t pendingAnswers() const;
    void clear();

private:
    struct InputAnswer { bool ok; QString value; };
    mutable std::mutex m_;
    std::vector<Call> calls_;
    std::deque<bool> yesNo_;
    std::function<void(const QString&)> asked_;
    std::deque<InputAnswer> input_;
    int dry_ = 0;
};

// Installs a prompt for a scope and puts the Qt one back afterwards.
class ScopedPrompts {
public:
    explicit ScopedPrompts(Prompt& p) { SetPrompts(&p); }
    ~ScopedPrompts() { SetPrompts(nullptr); }
    ScopedPrompts(const ScopedPrompts&) = delete;
    ScopedPrompts& operator=(const ScopedPrompts&) = delete;
};
