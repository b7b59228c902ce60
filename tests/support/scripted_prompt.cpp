/*
 * Answers the prompts of the code under test from queues the test fills, and logs every box as a
 * Call, all under one mutex so a run on another thread can ask while the test reads back. Each of
 * the three boxes first passes RequireLineFree a description of itself. message only records.
 * yesNo and input record, then take the front queued answer, or count a dry run and refuse when
 * their queue is empty. pushYesNo and pushInput fill the queues before the run; calls, texts,
 * count, dryRuns and pendingAnswers read the log afterwards.
 */
#include "scripted_prompt.h"

#include "link/deviceport.h"

void ScriptedPrompt::message(const QString& text, Kind kind, const QString& title)
{
    RequireLineFree("a message box opened");
    std::lock_guard<std::mutex> l(m_);
    calls_.push_back({Type::Message, kind, MessageTitle(kind, title), text, false});
}

bool ScriptedPrompt::yesNo(const QString& text, const QString& title)
{
    RequireLineFree("a question asked");
    // The hook is copied out under the lock and called without it, so the hook may call back into
    // this object (calls(), pushYesNo) without deadlocking on the non-recursive m_.
    std::function<void(const QString&)> asked;
    {
        std::lock_guard<std::mutex> l(m_);
        asked = asked_;
    }
    if (asked) asked(text);
    std::lock_guard<std::mutex> l(m_);
    // The question is logged even when no answer waits, so count(Type::YesNo) counts every
    // question, answered or not.
    calls_.push_back({Type::YesNo, Kind::Plain, YesNoTitle(title), text, false});
    if (yesNo_.empty()) {
        ++dry_;
        return false;
    }
    const bool yes = yesNo_.front();
    yesNo_.pop_front();
    return yes;
}

bool ScriptedPrompt::input(const QString& caption, const QString& prompt, QString& value, bool masked)
{
    RequireLineFree("an input box opened");
    std::lock_guard<std::mutex> l(m_);
    calls_.push_back({Type::Input, Kind::Plain, caption, prompt, masked});
    if (input_.empty()) {
        ++dry_;
        return false;
    }
    const InputAnswer answer = input_.front();
    input_.pop_front();
    // A cancelled answer leaves `value` as the caller passed it; only an accepted one overwrites
    // it.
    if (answer.ok) value = answer.value;
    return answer.ok;
}

void ScriptedPrompt::pushYesNo(bool yes)
{
    std::lock_guard<std::mutex> l(m_);
    yesNo_.push_back(yes);
}

void ScriptedPrompt::onYesNo(std::function<void(const QString& text)> asked)
{
    std::lock_guard<std::mutex> l(m_);
    asked_ = std::move(asked);
}

void ScriptedPrompt::pushInput(bool ok, const QString& value)
{
    std::lock_guard<std::mutex> l(m_);
    input_.push_back({ok, value});
}

std::vector<ScriptedPrompt::Call> ScriptedPrompt::calls() const
{
    std::lock_guard<std::mutex> l(m_);
    return calls_;
}

std::vector<QString> ScriptedPrompt::texts(Type type) const
{
    std::lock_guard<std::mutex> l(m_);
    std::vector<QString> out;
    for (const Call& c : calls_)
        if (c.type == type) out.push_back(c.text);
    return out;
}

int ScriptedPrompt::count(Type type) const
{
    std::lock_guard<std::mutex> l(m_);
    int n = 0;
    for (const Call& c : calls_)
        if (c.type == type) ++n;
    return n;
}

int ScriptedPrompt::dryRuns() const
{
    std::lock_guard<std::mutex> l(m_);
    return dry_;
}

size_t ScriptedPrompt::pendingAnswers() const
{
    std::lock_guard<std::mutex> l(m_);
    return yesNo_.size() + input_.size();
}

void ScriptedPrompt::clear()
{
    std::lock_guard<std::mutex> l(m_);
    // The onYesNo hook in asked_ is not reset, so it outlives clear().
    calls_.clear();
    yesNo_.clear();
    input_.clear();
    dry_ = 0;
}
