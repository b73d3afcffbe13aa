// settingsfile.h - SettingsFile: a small key=value settings file, read safely and split into its
// lines, each kept as written so that the file can be written back whole.
#ifndef QUADSCENE_SETTINGSFILE_H
#define QUADSCENE_SETTINGSFILE_H

#include <QByteArray>
#include <QString>

#include <vector>

class SettingsFile {
public:
    // A settings file is a few lines; anything larger is not one.
    static constexpr int kMaxBytes = 64 * 1024;

    enum class Status {
        Read,       // lines() holds the file
        Missing,    // nothing there: the defaults, silently
        Unreadable, // not a regular file, or one that cannot be opened or read
        TooLarge,   // over kMaxBytes; nothing of it is used
    };

    struct Line {
        enum class Kind { Blank, Comment, Section, Entry, Malformed };
        Kind kind = Kind::Blank;
        int number = 0;     // from 1
        QByteArray text;    // as written, without its line end
        QByteArray section; // the section the line is in; empty outside any and in [General]
        QByteArray key;     // of an entry, trimmed
        QByteArray value;   // of an entry: trimmed, without its quotes or trailing comment
    };

    // Never blocks on what is not a regular file (a FIFO, a device) and never reads more than
    // kMaxBytes + 1 bytes.
    Status read(const QString& path);
    // Splits text into lines: "\n", "\r\n" or "\r" ends one; a UTF-8 byte-order mark is skipped.
    void parse(const QByteArray& contents);

    const std::vector<Line>& lines() const { return m_lines; }

    // Puts contents in the file at path whole: written to a new file beside it, then renamed
    // over it, so that the file is either as it was or the new one. Makes the folders on the
    // way; a link is followed to the file it names. False, with why in *why, on any failure,
    // with nothing left behind but the folders made.
    static bool replace(const QString& path, const QByteArray& contents, QString* why);

private:
    std::vector<Line> m_lines;
};

// Text from a file as it may be shown on a terminal: valid UTF-8 as it is, control characters
// and bytes that are not UTF-8 as \xNN.
QString printableText(const QByteArray& bytes);

#endif
