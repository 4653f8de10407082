// SPDX-License-Identifier: GPL-2.0-or-later
// The Debian package: CPack packs the build into a .deb, which holds the copyright and the
// changelog a distribution asks for, a maintainer and a description that fit Debian's rules, and
// hardened programs; lintian, when it is installed, finds no error and no warning in it. Every
// source file names its licence.
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace mpegconv::testing;

class PackageTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    QString build_;
    QString deb_;
    QString unpacked_;
    QString path(const QString& name) const { return dir_.filePath(name); }
    QString source(const QString& name) const { return qEnvironmentVariable("MPEGCONV_SOURCE_DIR") + "/" + name; }

    // The value of a cache entry of the build (NAME:TYPE=value), empty when it is not set.
    QString cacheEntry(const QString& name) const {
        const QString cache = QString::fromUtf8(ReadAll(build_ + "/CMakeCache.txt"));
        const auto found = QRegularExpression("^" + name + ":\\w+=(.*)$", QRegularExpression::MultilineOption).match(cache);
        return found.hasMatch() ? found.captured(1) : QString();
    }

private slots:
    void initTestCase() {
        build_ = qEnvironmentVariable("MPEGCONV_BUILD_DIR");
        QVERIFY2(!build_.isEmpty(), "MPEGCONV_BUILD_DIR names the build folder");
        const QString cpack = QFileInfo(qEnvironmentVariable("CMAKE_COMMAND", "cmake")).absoluteDir().filePath("cpack");
        const ProgramRun pack = RunProgram(QFileInfo::exists(cpack) ? cpack : "cpack",
                                           {"-G", "DEB", "--config", build_ + "/CPackConfig.cmake", "-B", path("out")});
        QVERIFY2(pack.exitCode == 0, qPrintable(pack.all()));
        const QStringList debs = QDir(path("out")).entryList({"mpegconv_*.deb"});
        QVERIFY2(debs.size() == 1, qPrintable(debs.join(' ') + "\n" + pack.all()));
        deb_ = path("out/" + debs.front());
        unpacked_ = path("unpacked");
        const ProgramRun extract = RunProgram("dpkg-deb", {"-x", deb_, unpacked_});
        QVERIFY2(extract.exitCode == 0, qPrintable(extract.all()));
    }

    // The copyright file is the project's, the changelog its compressed copy, as dpkg expects.
    void docFolderHoldsCopyrightAndChangelog() {
        const QString doc = unpacked_ + "/usr/share/doc/mpegconv/";
        QCOMPARE(ReadAll(doc + "copyright"), ReadAll(source("packaging/copyright")));
        const QByteArray gz = ReadAll(doc + "changelog.gz");
        QVERIFY(gz.size() > 10);
        // gzip -9n: no file name, no time stamp (reproducible), the best compression flag.
        QCOMPARE(gz.at(3) & 0x08, 0);
        QCOMPARE(gz.mid(4, 4), QByteArray(4, '\0'));
        QCOMPARE(int(gz.at(8)), 2);
        const ProgramRun unzipped = RunProgram("gzip", {"-dc", doc + "changelog.gz"});
        QCOMPARE(unzipped.exitCode, 0);
        QCOMPARE(unzipped.out, ReadAll(source("packaging/changelog")));
        // The licence's text in the repository is the GPL, version 2.
        QVERIFY(ReadAll(source("LICENSE")).contains("GNU GENERAL PUBLIC LICENSE\n                       Version 2, June 1991"));
    }

    // The maintainer is the build's (the project's neutral one unless configured), the
    // description's lines fit 80 columns.
    void controlFields() {
        const ProgramRun info = RunProgram("dpkg-deb", {"-f", deb_, "Maintainer", "Description", "Version"});
        QCOMPARE(info.exitCode, 0);
        const QString control = QString::fromUtf8(info.out);
        const QString contact = cacheEntry("CPACK_PACKAGE_CONTACT");
        QVERIFY(!contact.isEmpty());
        QVERIFY2(control.contains("Maintainer: " + contact + "\n"), qPrintable(control));
        QVERIFY2(control.contains("Version: " MPEGCONV_VERSION "\n"), qPrintable(control));
        for (const QString& line : control.split('\n')) QVERIFY2(line.size() <= 80, qPrintable(line));
    }

    // Both programs are hardened as a distribution builds them: position-independent, RELRO and
    // BIND_NOW, stack protector, fortified libc calls (read from the ELF files by readelf, as
    // hardening-check does). A build configured with -DMPEGCONV_HARDEN=OFF asked for none of it.
    void programsAreHardened_data() {
        QTest::addColumn<QString>("program");
        QTest::newRow("window") << "mpegconv";
        QTest::newRow("converter") << "mpegconv-cli";
    }
    void programsAreHardened() {
        QFETCH(QString, program);
        if (cacheEntry("MPEGCONV_HARDEN") == "OFF") QSKIP("this build was configured with MPEGCONV_HARDEN=OFF");
        if (QStandardPaths::findExecutable("readelf").isEmpty()) QSKIP("readelf is not installed");
        const QString file = unpacked_ + "/usr/bin/" + program;
        auto readelf = [&](const QString& what) {
            const ProgramRun run = RunProgram("readelf", {"-W", what, file}, {}, {"LC_ALL=C"});
            return run.exitCode == 0 ? QString::fromUtf8(run.out) : QString();
        };
        QVERIFY2(readelf("-h").contains(QRegularExpression("Type:\\s+DYN")), "position-independent executable");
        QVERIFY2(readelf("-l").contains("GNU_RELRO"), "RELRO");
        QVERIFY2(readelf("-d").contains(QRegularExpression("\\(FLAGS(_1)?\\)\\s+Flags:.*\\bNOW\\b|\\(BIND_NOW\\)")), "BIND_NOW");
        const QString symbols = readelf("--dyn-syms");
        QVERIFY2(symbols.contains("__stack_chk_fail"), "stack protector");
        QVERIFY2(symbols.contains(QRegularExpression("\\b__\\w+_chk\\b")), "fortified libc calls");
    }

    // Every source file names its licence (scripts/spdx-check --fix adds the missing lines).
    void sourcesNameTheirLicence() {
        const ProgramRun run = RunProgram("bash", {source("scripts/spdx-check")});
        QVERIFY2(run.exitCode == 0, qPrintable(run.all()));
    }

    // lintian, as a distribution's packager runs it, finds no error and no warning; what it
    // still notes (information, pedantic) is printed.
    void lintianFindsNoErrorOrWarning() {
        if (QStandardPaths::findExecutable("lintian").isEmpty()) QSKIP("lintian is not installed (scripts/install-deps installs it)");
        const ProgramRun run = RunProgram("lintian", {"-I", "--pedantic", "--fail-on", "error,warning", deb_}, {}, {}, 500000);
        qInfo().noquote() << run.all();
        QVERIFY2(run.finished, "lintian ended");
        QVERIFY2(run.exitCode == 0, qPrintable(run.all()));
        for (const QString& line : run.all().split('\n')) QVERIFY2(!line.startsWith("E: ") && !line.startsWith("W: "), qPrintable(line));
    }
};

QTEST_MAIN(PackageTest)
#include "tst_package.moc"
