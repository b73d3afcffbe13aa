// stylusscript_lines.h - StylusScript::Lines: reads a stylus script one step at a time, from a
// text or from a file, in memory that does not depend on the script's length.
#ifndef QUADSCENE_STYLUSSCRIPT_LINES_H
#define QUADSCENE_STYLUSSCRIPT_LINES_H

#include "stylusscript.h"

#include <cstddef>
#include <memory>
#include <string>

class StylusScript::Lines {
public:
    static const size_t kMaxWord = 255; // bytes of a word kept; a longer one is never a number
    static const size_t kMaxWords = 12; // words of a line kept: "hold N" and a sample

    // The file is read through `fd`, which this takes over.
    Lines(int fd, const std::string& name);
    Lines(const std::string& text, const std::string& name);
    ~Lines();
    Lines(const Lines&) = delete;
    Lines& operator=(const Lines&) = delete;

    // 1: *step is the next step; 0: there is none; -1: *error says "NAME:LINE: what".
    int next(Step* step, std::string* error);
    // Back to the first line; false (with *error) when the file cannot be read from there.
    bool rewind(std::string* error);

    struct Word {
        char text[kMaxWord + 1]; // zero-terminated; cut at kMaxWord bytes
        size_t size;             // bytes kept
        bool cut;                // the word was longer
    };

private:
    enum Fill { Filled, End, Failed };
    Fill fill(std::string* error);
    bool parseLine(Step* step, std::string* why) const;

    const int m_fd; // -1: reading m_text
    const std::string m_text;
    const std::string m_name;
    std::unique_ptr<char[]> m_buffer; // what was last read from the file
    size_t m_size = 0;                // bytes in m_buffer, or of m_text
    size_t m_at = 0;                  // next byte to look at
    long m_line = 0;                  // lines read so far
    long m_steps = 0;                 // steps read so far
    long m_loopLine = 0;              // the line of 'loop', once read
    Word m_words[kMaxWords];
    long m_count = 0; // words on the current line, past kMaxWords included
};

#endif
