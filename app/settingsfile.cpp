#include "settingsfile.h"

#include <QFile>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

SettingsFile::Line parseLine(const QByteArray& text, int number, QByteArray* section) {
    using Kind = SettingsFile::Line::Kind;
    SettingsFile::Line line;
    line.number = number;
    line.text = text;
    const QByteArray t = text.trimmed();
    if (t.isEmpty()) {
        line.kind = Kind::Blank;
    } else if (t.startsWith(';') || t.startsWith('#')) {
        line.kind = Kind::Comment;
    } else if (t.startsWith('[') && t.endsWith(']') && t.size() > 1) {
        line.kind = Kind::Section;
        const QByteArray name = t.mid(1, t.size() - 2).trimmed();
        // QSettings' INI files call the keys outside any section [General].
        *section = qstricmp(name.constData(), "general") == 0 ? QByteArray() : name;
    } else if (const int equals = t.indexOf('='); equals > 0) {
        line.kind = Kind::Entry;
        line.key = t.left(equals).trimmed();
        QByteArray value = t.mid(equals + 1).trimmed();
        const int closing = value.startsWith('"') ? value.indexOf('"', 1) : -1;
        if (closing > 0)
            value = value.mid(1, closing - 1);
        else if (!value.startsWith('"') && value.contains(';'))
            value = value.left(value.indexOf(';')).trimmed(); // a comment after the value
        line.value = value;
    } else {
        line.kind = Kind::Malformed;
    }
    line.section = *section; // a section line's own
    return line;
}

// Makes the folder `folder` and those on the way to it, as `mkdir -p` does.
bool makeFolders(const QByteArray& folder) {
    struct stat st;
    if (folder.isEmpty())
        return true;
    if (::stat(folder.constData(), &st) == 0) {
        errno = ENOTDIR;
        return S_ISDIR(st.st_mode);
    }
    const int slash = folder.lastIndexOf('/');
    if (slash > 0 && !makeFolders(folder.left(slash)))
        return false;
    return ::mkdir(folder.constData(), 0777) == 0 || errno == EEXIST;
}

QString reason(const char* doing, const QByteArray& path) {
    return QString("%1 %2: %3")
        .arg(doing, QFile::decodeName(path), QString::fromLocal8Bit(std::strerror(errno)));
}

} // namespace

bool SettingsFile::replace(const QString& path, const QByteArray& contents, QString* why) {
    QByteArray name = QFile::encodeName(path);
    // The file a link names is the one to replace, not the link, which a user keeps on purpose.
    char target[PATH_MAX];
    struct stat st;
    if (::lstat(name.constData(), &st) == 0 && S_ISLNK(st.st_mode) &&
        ::realpath(name.constData(), target))
        name = target;
    const int slash = name.lastIndexOf('/');
    const QByteArray folder = slash > 0 ? name.left(slash) : QByteArray();
    if (!makeFolders(folder)) {
        *why = reason("cannot make the folder", folder);
        return false;
    }
    // A new file gets the mode the user's umask gives; a replaced one keeps its own.
    mode_t mode;
    if (::stat(name.constData(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    QByteArray temporary = name + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        *why = reason("cannot write in", folder.isEmpty() ? QByteArray(".") : folder);
        return false;
    }
    bool ok = true;
    for (int done = 0; ok && done < contents.size();) {
        const ssize_t n = ::write(fd, contents.constData() + done, size_t(contents.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        done += n > 0 ? int(n) : 0;
    }
    ok = ok && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    if (!ok)
        *why = reason("cannot write", temporary);
    if (::close(fd) != 0 && ok) {
        ok = false;
        *why = reason("cannot write", temporary);
    }
    if (ok && ::rename(temporary.constData(), name.constData()) != 0) {
        ok = false;
        *why = reason("cannot rename the new file to", name);
    }
    if (!ok)
        ::unlink(temporary.constData());
    return ok;
}

SettingsFile::Status SettingsFile::read(const QString& path) {
    m_lines.clear();
    const QByteArray name = QFile::encodeName(path);
    // Looked at before opening, so that no device is ever opened; then the open descriptor is
    // looked at again, in case the path changed in between.
    struct stat st;
    // A folder this user may not search hides whether the file is there: as if it were not.
    if (::stat(name.constData(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR || errno == EACCES ? Status::Missing
                                                                      : Status::Unreadable;
    if (!S_ISREG(st.st_mode))
        return Status::Unreadable;
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return errno == ENOENT ? Status::Missing : Status::Unreadable;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Status::Unreadable;
    }
    // One byte past the bound tells a file at the bound from a larger one.
    QByteArray contents(kMaxBytes + 1, '\0');
    int got = 0;
    while (got < contents.size()) {
        const ssize_t n = ::read(fd, contents.data() + got, size_t(contents.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return Status::Unreadable;
        }
        if (n == 0)
            break;
        got += int(n);
    }
    ::close(fd);
    if (got > kMaxBytes)
        return Status::TooLarge;
    contents.truncate(got);
    parse(contents);
    return Status::Read;
}

void SettingsFile::parse(const QByteArray& contents) {
    m_lines.clear();
    int at = contents.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    QByteArray section;
    int number = 0;
    while (at < contents.size()) {
        int end = at;
        while (end < contents.size() && contents[end] != '\n' && contents[end] != '\r')
            ++end;
        m_lines.push_back(parseLine(contents.mid(at, end - at), ++number, &section));
        if (end < contents.size() && contents[end] == '\r' && end + 1 < contents.size() &&
            contents[end + 1] == '\n')
            ++end;
        at = end + 1;
    }
}

QString printableText(const QByteArray& bytes) {
    QString shown;
    const auto escape = [&](unsigned char byte) { shown += QString::asprintf("\\x%02x", byte); };
    const int n = bytes.size();
    for (int i = 0; i < n;) {
        const unsigned char lead = bytes[i];
        if (lead < 0x80) {
            if (lead < 0x20 || lead == 0x7f)
                escape(lead);
            else
                shown += QChar(lead);
            ++i;
            continue;
        }
        // A sequence's length and the smallest code point it may hold (no overlong forms).
        int length = 0;
        char32_t code = 0, least = 0;
        if (lead >= 0xC2 && lead <= 0xDF)
            length = 2, code = lead & 0x1F, least = 0x80;
        else if (lead >= 0xE0 && lead <= 0xEF)
            length = 3, code = lead & 0x0F, least = 0x800;
        else if (lead >= 0xF0 && lead <= 0xF4)
            length = 4, code = lead & 0x07, least = 0x10000;
        bool valid = length > 0 && i + length <= n;
        for (int k = 1; valid && k < length; ++k) {
            const unsigned char next = bytes[i + k];
            valid = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3F);
        }
        valid = valid && code >= least && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
        if (!valid) {
            escape(lead);
            ++i;
            continue;
        }
        if (code < 0xA0) { // C1 controls, which a terminal obeys as the C0 ones
            for (int k = 0; k < length; ++k)
                escape(bytes[i + k]);
        } else {
            const char32_t one[] = {code};
            shown += QString::fromUcs4(one, 1);
        }
        i += length;
    }
    return shown;
}
