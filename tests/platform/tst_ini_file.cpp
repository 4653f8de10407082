// SPDX-License-Identifier: GPL-2.0-or-later
// INI line editor: a write changes one line and nothing else, reads match names loosely, values
// come back whole, and a failed write leaves the old file.
#include "platform/ini_file.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace mpegconv;
using namespace mpegconv::testing;

namespace {

// Converts to the std::string the ini functions take; toStdString yields UTF-8, which is why
// valuesRoundTrip can compare the file's bytes with value.toUtf8().
std::string str(const QString& s) { return s.toStdString(); }

// Stops new files being made in `folder` (or allows them again). Permission bits do not stop
// root, so root sets the folder's immutable attribute instead.
bool lockFolder(const QString& folder, bool lock)
{
    // Not root: the folder is set to owner read and search only, and unlocking adds owner write
    // back, so creating files in it is refused while locked.
    if (geteuid() != 0) {
        const auto rx = QFileDevice::ReadOwner | QFileDevice::ExeOwner;
        return QFile::setPermissions(folder, lock ? rx : rx | QFileDevice::WriteOwner);
    }
    // Root: the immutable attribute is set through an ioctl on a descriptor for the folder itself,
    // opened read-only; a failed open reports false.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    int flags = 0;
    // The flags are read, changed and written back, so only the immutable bit changes. Either
    // ioctl can fail, for example on a filesystem without the attribute, and then the caller skips
    // the test.
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = lock ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

}  // namespace

// Each slot makes its own QTemporaryDir, so no file is carried over from one row or slot to the
// next.
class TestIniFile : public QObject {
    Q_OBJECT

private slots:
    void writeChangesOnlyItsLine_data();
    void writeChangesOnlyItsLine();
    void read_data();
    void read();
    void missingFile();
    void valuesRoundTrip_data();
    void valuesRoundTrip();
    void failedWriteKeepsFile();
    void unwritablePathFails();
};

// Each row writes one key into `before` and expects exactly `after`.
void TestIniFile::writeChangesOnlyItsLine_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("after");

    // The fixture holds CRLF lines, "input" in another section, a header with inner spaces and a
    // trailing comment, a commented-out key, the target key in odd case with padding, a duplicate
    // of it, and a last line with no line end.
    const QByteArray crlf =
        "; settings\r\n"
        "\r\n"
        "[General]\r\n"
        "input=not this one\r\n"
        "  [ Files ]   ; the files\r\n"
        "# input=commented out\r\n"
        "  Input   =   old in  \r\n"
        "output=old out\r\n"
        "input=duplicate\r\n"
        "\r\n"
        "[other]\r\n"
        "x = 1";
    // Only the first matching line changes. Its indent, key case and the spaces around "=" are
    // kept, but the spaces after the old value are dropped; the [General] key, the commented key
    // and the duplicate stay as they were.
    QTest::newRow("replace, CRLF, spacing kept") << crlf << "files" << "input" << "new in"
        << QByteArray(crlf).replace("  Input   =   old in  \r\n", "  Input   =   new in\r\n");
    // The section is matched regardless of case, and the padded key " output " is trimmed before
    // it is compared.
    QTest::newRow("replace second key") << crlf << "FILES" << " output " << "new out"
        << QByteArray(crlf).replace("output=old out\r\n", "output=new out\r\n");
    // The new key goes after the section's last key line, which is the duplicate, and before the
    // blank line, using the file's CRLF.
    QTest::newRow("append key to section, CRLF") << crlf << "files" << "log" << "on"
        << QByteArray(crlf).replace("input=duplicate\r\n", "input=duplicate\r\nlog=on\r\n");
    // "x = 1" has no line end, so the writer first ends it with CRLF and then appends "y=2\r\n".
    QTest::newRow("append key, last line has no line end") << crlf << "other" << "y" << "2"
        << crlf + "\r\ny=2\r\n";
    QTest::newRow("append section, no final line end") << crlf << "new" << "k" << "v"
        << crlf + "\r\n[new]\r\nk=v\r\n";

    // An LF file with two blank lines between [a]'s keys and [b].
    const QByteArray lf = "[a]\nk=1\n\n\n[b]\nk=2\n";
    // The key is inserted right after k=1, so the blank lines still come before [b].
    QTest::newRow("append key before blank lines, LF") << lf << "a" << "j" << "x"
        << QByteArray("[a]\nk=1\nj=x\n\n\n[b]\nk=2\n");
    // In a section that has only a header, the key goes directly under the header.
    QTest::newRow("append to section with only a header") << QByteArray("[a]\n\n[b]\n") << "a"
        << "j" << "x" << QByteArray("[a]\nj=x\n\n[b]\n");
    // The file already ends with "\n", so the new section follows with no extra line end.
    QTest::newRow("append section, LF") << lf << "c" << "k" << "3" << lf + "[c]\nk=3\n";
    QTest::newRow("empty value keeps the key") << lf << "b" << "k" << ""
        << QByteArray("[a]\nk=1\n\n\n[b]\nk=\n");
    // The three leading bytes are the UTF-8 byte order mark; they must stay first and must not
    // stop "[a]" from being read as a header.
    QTest::newRow("BOM kept") << QByteArray("\xEF\xBB\xBF[a]\nk=1\n") << "a" << "k" << "2"
        << QByteArray("\xEF\xBB\xBF[a]\nk=2\n");
}

void TestIniFile::writeChangesOnlyItsLine()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QByteArray, after);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("settings.ini");
    QVERIFY(WriteAll(path, before));

    QVERIFY(ini::WriteString(str(path), str(section), str(key), str(value)));
    // The whole file is compared byte for byte, so any change to another line, a line end or the
    // spacing fails the row.
    QCOMPARE(ReadAll(path), after);
    // The fallback differs from every value in the rows, so a key that is written but not found
    // again is caught, including the empty-value row.
    QCOMPARE(ini::ReadString(str(path), str(section), str(key), "fallback"), str(value));
}

void TestIniFile::read_data()
{
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");

    // "[ Files ]" with its tab and inner spaces matches "files", and "INPUT \t" matches "input".
    // The value "  first " is trimmed, and the first of the duplicate keys wins over "second".
    QTest::newRow("odd case and spacing") << "files" << "input" << "first";
    QTest::newRow("names trimmed") << "  FILES " << " Input  " << "first";
    // Only the first "=" splits key from value; "=" and ";" later on the line are part of the
    // value.
    QTest::newRow("value keeps ; and =") << "files" << "filter" << "a=b ; not a comment";
    QTest::newRow("empty value") << "files" << "empty" << "";
    QTest::newRow("key of another section") << "files" << "only" << "fallback";
    // Lines starting with ";" or "#", even after leading spaces, are comments, so neither "hidden"
    // line counts.
    QTest::newRow("commented key is not a key") << "files" << "hidden" << "fallback";
    // "top" comes before any header, so it belongs to no section.
    QTest::newRow("key before any section") << "files" << "top" << "fallback";
    QTest::newRow("missing section") << "nope" << "input" << "fallback";
    QTest::newRow("other section") << "General" << "only" << "here";
}

void TestIniFile::read()
{
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, expected);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("settings.ini");
    const QByteArray content =
        "top=1\r\n"
        "[General]\r\n"
        "only=here\r\n"
        "\t[ Files ] \r\n"
        "; hidden=1\r\n"
        "  # hidden=2\r\n"
        "\tINPUT \t=  first \r\n"
        "input=second\r\n"
        "filter = a=b ; not a comment\r\n"
        "empty=\r\n";
    QVERIFY(WriteAll(path, content));

    QCOMPARE(ini::ReadString(str(path), str(section), str(key), "fallback"), str(expected));
    // Reading leaves the file byte for byte as it was.
    QCOMPARE(ReadAll(path), content);
}

void TestIniFile::missingFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string path = str(dir.filePath("new.ini"));

    QCOMPARE(ini::ReadString(path, "files", "input", "none"), std::string("none"));
    // Reading a missing file gives the default and does not create the file.
    QVERIFY(!QFile::exists(QString::fromStdString(path)));

    QVERIFY(ini::WriteString(path, "files", "input", "a.mpg"));
    // A file made from nothing uses LF line ends.
    QCOMPARE(ReadAll(QString::fromStdString(path)), QByteArray("[files]\ninput=a.mpg\n"));
    QVERIFY(ini::WriteString(path, "files", "output", "b.mpg"));
    QCOMPARE(ReadAll(QString::fromStdString(path)),
             QByteArray("[files]\ninput=a.mpg\noutput=b.mpg\n"));
    QCOMPARE(ini::ReadString(path, "files", "input", "none"), std::string("a.mpg"));
    QCOMPARE(ini::ReadString(path, "files", "output", "none"), std::string("b.mpg"));

    // A folder where the file should be is not a file to read, nor one to overwrite.
    const std::string folder = str(dir.path());
    // A directory at the path gives the default on read and a failed write.
    QCOMPARE(ini::ReadString(folder, "files", "input", "none"), std::string("none"));
    QVERIFY(!ini::WriteString(folder, "files", "input", "x"));
}

void TestIniFile::valuesRoundTrip_data()
{
    QTest::addColumn<QString>("value");

    QTest::newRow("spaces") << "C:\\My Videos\\clip one.mpg";
    QTest::newRow("equals") << "a=b=c";
    QTest::newRow("semicolon and hash") << "x ; y # z";
    QTest::newRow("leading ; and #") << "; # not comments";
    QTest::newRow("brackets") << "[not a section]";
    QTest::newRow("non-ASCII") << QString::fromUtf8("Vidéo ÄÖÜ 日本語 ✓");
    QTest::newRow("empty") << "";
    QString longValue;
    // The value cycles through a to z, 3000 characters long, with one space in the middle at index
    // 1500.
    for (int i = 0; i < 3000; ++i) longValue += QChar(u'a' + i % 26);
    longValue[1500] = u' ';
    QTest::newRow("3000 characters") << longValue;
}

void TestIniFile::valuesRoundTrip()
{
    QFETCH(QString, value);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("settings.ini");
    QVERIFY(WriteAll(path, "[files]\ninput=old\noutput=keep\n"));

    // As a replaced key, as a key new to its section and as a key of a new section.
    const std::pair<const char*, const char*> places[] = {
        {"files", "input"}, {"files", "new"}, {"more", "k"}};
    // The rows cover replacing "input", adding "new" to [files], and creating section [more].
    for (const auto& [section, key] : places) {
        QVERIFY(ini::WriteString(str(path), section, key, str(value)));
        QCOMPARE(ini::ReadString(str(path), section, key, "fallback"), str(value));
    }
    QCOMPARE(ini::ReadString(str(path), "files", "output", "fallback"), std::string("keep"));
    // The value is stored as plain UTF-8 on its own LF-ended line, with no quotes and no escapes.
    QVERIFY(ReadAll(path).contains("\nnew=" + value.toUtf8() + "\n"));
}

void TestIniFile::failedWriteKeepsFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.filePath("locked");
    QVERIFY(QDir().mkdir(folder));
    const QString path = folder + "/settings.ini";
    const QByteArray content = "[files]\r\ninput=old\r\n";
    QVERIFY(WriteAll(path, content));

    // The test is skipped when the folder cannot be locked.
    if (!lockFolder(folder, true)) QSKIP("cannot make a folder read-only here");
    // The guard unlocks even when a QVERIFY returns early, so QTemporaryDir can still delete the
    // folder.
    const auto unlock = qScopeGuard([&] { lockFolder(folder, false); });

    // The file itself stays writable, so both writes, a replace and an append, are expected to
    // fail only because nothing new can be made in the folder.
    QVERIFY(!ini::WriteString(str(path), "files", "input", "new"));
    QVERIFY(!ini::WriteString(str(path), "files", "other", "new"));
    QCOMPARE(ReadAll(path), content);
    QCOMPARE(ini::ReadString(str(path), "files", "input", "fallback"), std::string("old"));
    // No leftover file, hidden or not, may remain in the folder.
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"settings.ini"});
}

void TestIniFile::unwritablePathFails()
{
    // Fails for root too: the folder the file should go into is a plain file.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString notAFolder = dir.filePath("plain");
    QVERIFY(WriteAll(notAFolder, "x"));

    // A path beneath a plain file cannot be created by any user.
    const std::string path = str(notAFolder + "/settings.ini");
    QVERIFY(!ini::WriteString(path, "files", "input", "new"));
    QCOMPARE(ini::ReadString(path, "files", "input", "fallback"), std::string("fallback"));
    // The plain file that is in the way stays unchanged.
    QCOMPARE(ReadAll(notAFolder), QByteArray("x"));
}

QTEST_GUILESS_MAIN(TestIniFile)
#include "tst_ini_file.moc"
