// Progress of a run: the stage under way and the marches done of the run's total.
//
// The run notifies an observer once per stage and once per finished march; an observer may be
// notified from several threads. NoProgress ignores everything; TerminalProgress keeps one line
// on a terminal up to date ("pemarch: STAGE, march D of T, S s") and clears it at the end.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>

namespace pemarch {

class ProgressObserver {
public:
    virtual ~ProgressObserver() = default;
    // The run makes `total` marches in all.
    virtual void begin_run(int total) = 0;
    virtual void begin_stage(const std::string& name) = 0;
    virtual void march_done() = 0;
    // The marches are over: nothing more is shown.
    virtual void end_run() = 0;
};

class NoProgress final : public ProgressObserver {
public:
    void begin_run(int) override {}
    void begin_stage(const std::string&) override {}
    void march_done() override {}
    void end_run() override {}
};

class TerminalProgress final : public ProgressObserver {
public:
    // The line goes to `terminal` (standard error).
    explicit TerminalProgress(std::FILE* terminal);
    ~TerminalProgress() override;  // clears the line
    TerminalProgress(const TerminalProgress&) = delete;
    TerminalProgress& operator=(const TerminalProgress&) = delete;

    void begin_run(int total) override;
    void begin_stage(const std::string& name) override;
    void march_done() override;
    void end_run() override;

    // Removes the line, so that other text can be written on the terminal, and puts it back.
    void clear();
    void redraw();

    int done() const { return done_.load(); }
    int total() const { return total_.load(); }

private:
    void draw_locked();

    std::atomic<int> total_{0};
    std::FILE* terminal_;
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::atomic<int> done_{0};
    std::mutex mutex_;
    std::string stage_;
    bool shown_ = false;
    bool ended_ = false;
};

// The progress line text, without terminal control: "pemarch: STAGE, march D of T, S.s s".
std::string progress_text(const std::string& stage, int done, int total, double seconds);

}  // namespace pemarch
