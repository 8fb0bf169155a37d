/*
 * Keeps one status line on a terminal, redrawn whole from the stage name, the march counters and
 * the start time. Stage and march notifications both end in draw_locked under one mutex, while
 * clear and redraw bracket other text written to the same terminal. Once end_run has set its flag,
 * nothing draws again.
 */
#include "driver/progress.hpp"

#include <cstdio>

namespace pemarch {

std::string progress_text(const std::string& stage, int done, int total, double seconds)
{
    char time[32];
    std::snprintf(time, sizeof time, "%.1f s", seconds);
    return "pemarch: " + stage + ", march " + std::to_string(done) + " of " + std::to_string(total) + ", " +
           time;
}

TerminalProgress::TerminalProgress(std::FILE* terminal) : terminal_(terminal) {}

void TerminalProgress::begin_run(int total) { total_ = total; }

TerminalProgress::~TerminalProgress() { clear(); }

void TerminalProgress::begin_stage(const std::string& name)
{
    const std::lock_guard<std::mutex> hold(mutex_);
    stage_ = name;
    draw_locked();
}

void TerminalProgress::march_done()
{
    ++done_;
    const std::lock_guard<std::mutex> hold(mutex_);
    draw_locked();
}

// The caller must hold mutex_, which guards stage_, shown_ and ended_.
void TerminalProgress::draw_locked()
{
    if (ended_) return;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    // Carriage return, the text, and erase to the end of the line: the line is rewritten in place.
    std::fprintf(terminal_, "\r%s\033[K",
                 progress_text(stage_, done_.load(), total_.load(), seconds).c_str());
    std::fflush(terminal_);
    shown_ = true;
}

void TerminalProgress::clear()
{
    const std::lock_guard<std::mutex> hold(mutex_);
    if (!shown_) return;
    std::fputs("\r\033[K", terminal_);
    std::fflush(terminal_);
    shown_ = false;
}

void TerminalProgress::redraw()
{
    const std::lock_guard<std::mutex> hold(mutex_);
    // Before the first stage there is no line to put back.
    if (!stage_.empty() && !ended_) draw_locked();
}

void TerminalProgress::end_run()
{
    // clear locks mutex_ itself and std::mutex is not recursive, so this call must come before the
    // lock below.
    clear();
    const std::lock_guard<std::mutex> hold(mutex_);
    ended_ = true;
}

}  // namespace pemarch
