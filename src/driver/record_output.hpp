// The stream of the check records on standard output: each record is written out and flushed
// when its line ends, so the records of a run ended by a signal are not lost in a buffer. When
// the records share a terminal with a progress line, the line is removed before a record is
// written and put back after it. A failed write makes the stream bad, as any ostream.
#pragma once

#include <cstdio>
#include <streambuf>
#include <string>

namespace pemarch {

class TerminalProgress;

class RecordStreambuf final : public std::streambuf {
public:
    // `progress` may be null.
    RecordStreambuf(std::FILE* file, TerminalProgress* progress);

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;

private:
    bool put(char c);
    bool write_line();

    std::FILE* file_;
    TerminalProgress* progress_;
    std::string line_;
    bool failed_ = false;
};

}  // namespace pemarch
