/*
 * Collects characters into a line, and writes and flushes it when a newline arrives or the stream
 * is synced. No put area is set, so characters reach put through overflow or xsputn, and
 * write_line does the output.
 */
#include "driver/record_output.hpp"

#include "driver/progress.hpp"

namespace pemarch {

RecordStreambuf::RecordStreambuf(std::FILE* file, TerminalProgress* progress)
    : file_(file), progress_(progress)
{
}

bool RecordStreambuf::write_line()
{
    if (line_.empty()) return !failed_;
    if (progress_ != nullptr) progress_->clear();
    // A failure is permanent: later lines are dropped, and each newline or sync reports it again.
    if (!failed_)
        failed_ =
            std::fwrite(line_.data(), 1, line_.size(), file_) != line_.size() || std::fflush(file_) != 0;
    line_.clear();
    if (progress_ != nullptr) progress_->redraw();
    return !failed_;
}

bool RecordStreambuf::put(char c)
{
    line_ += c;
    return c != '\n' || write_line();
}

RecordStreambuf::int_type RecordStreambuf::overflow(int_type c)
{
    if (traits_type::eq_int_type(c, traits_type::eof())) return sync() == 0 ? traits_type::not_eof(c) : c;
    return put(traits_type::to_char_type(c)) ? c : traits_type::eof();
}

std::streamsize RecordStreambuf::xsputn(const char* s, std::streamsize n)
{
    // The short count makes the ostream bad: if the line ended by s[5] cannot be written, 5 is
    // returned.
    for (std::streamsize k = 0; k < n; ++k)
        if (!put(s[k])) return k;
    return n;
}

int RecordStreambuf::sync() { return write_line() ? 0 : -1; }

}  // namespace pemarch
