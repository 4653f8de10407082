// SPDX-License-Identifier: GPL-2.0-or-later
// The audio encoder's plan without an element: the sample rate, channels and bit rate each kind
// and codec get from a source, the Layer II rates that exist for mono or for stereo only, and the
// settings reported as breaking a kind's rules.
#include "filters/audio_encoder/audio_encoder_plan.h"
#include "support/test_support.h"

#include <QtTest>

using namespace mpegconv;
using namespace mpegconv::testing;

// Lets AudioSettings values sit in QTest data columns, so addColumn<AudioSettings> and QFETCH
// below can carry whole settings structs.
Q_DECLARE_METATYPE(mpegconv::AudioSettings)

namespace {

// Container kinds by the number the plan functions take as std::uint8_t; each row's kind column
// holds one of these, and the row names give what each stands for.
constexpr int kProgramStream = 0, kSystemStream = 1, kVcd = 2, kSvcd = 3, kDvd = 4, kAvi = 5, kAsf = 6, kMp4 = 7;
// Codec numbers come from AudioCodec itself, so the int columns stay in step with the enum;
// plan(), snap() and problems() cast them back.
constexpr int kMp2 = int(AudioCodec::Mp2), kMp3 = int(AudioCodec::Mp3), kAac = int(AudioCodec::Aac),
              kAc3 = int(AudioCodec::Ac3), kWma2 = int(AudioCodec::Wma2);

}  // namespace

class AudioPlanTest : public QObject {
    Q_OBJECT

private slots:
    // Each row gives the settings, the kind and codec, what the source offers (channels, rate),
    // and the channels, sample rate and kbit/s the plan must choose. With explicit settings the
    // bit rate is snapped to the chosen channel count. For example, "VCD set to mono" keeps the
    // VCD's 224 but 224 is a stereo-only Layer II rate, so 192 is expected.
    void plan_data() {
        QTest::addColumn<AudioSettings>("settings");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("codec");
        QTest::addColumn<int>("sourceChannels");  // 0: not known yet
        QTest::addColumn<int>("sourceRate");
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("kbps");

        // Default settings leave every choice to the kind and codec: the first row turns a 44.1
        // kHz stereo source into 48 kHz stereo at 224 for a program stream.
        const AudioSettings automatic;
        QTest::newRow("program stream: 48 kHz, stereo 224") << automatic << kProgramStream << kMp2 << 2 << 44100 << 2 << 48000 << 224;
        QTest::newRow("program stream: mono 128") << automatic << kProgramStream << kMp2 << 1 << 48000 << 1 << 48000 << 128;
        QTest::newRow("program stream: 5.1 down-mixed") << automatic << kProgramStream << kMp2 << 6 << 48000 << 2 << 48000 << 224;
        QTest::newRow("system stream: 44.1 kHz") << automatic << kSystemStream << kMp2 << 2 << 48000 << 2 << 44100 << 224;
        QTest::newRow("VCD: mono source made stereo") << automatic << kVcd << kMp2 << 1 << 22050 << 2 << 44100 << 224;
        QTest::newRow("VCD set to mono: 224 is no mono rate")
            << AudioSettings{.channels = 1} << kVcd << kMp2 << 2 << 44100 << 1 << 44100 << 192;
        QTest::newRow("SVCD: 5.1 down-mixed") << automatic << kSvcd << kMp2 << 6 << 48000 << 2 << 44100 << 224;
        QTest::newRow("DVD: AC-3 5.1") << automatic << kDvd << kAc3 << 6 << 48000 << 6 << 48000 << 448;
        QTest::newRow("DVD: AC-3 stereo") << automatic << kDvd << kAc3 << 2 << 44100 << 2 << 48000 << 192;
        QTest::newRow("DVD: sample rate set") << AudioSettings{.sampleRate = 32000} << kDvd << kAc3 << 2 << 48000 << 2 << 32000 << 192;
        QTest::newRow("MP4: AAC 5.1 at the source's rate") << automatic << kMp4 << kAac << 6 << 44100 << 6 << 44100 << 384;
        QTest::newRow("MP4: AAC mono 22.05 kHz") << automatic << kMp4 << kAac << 1 << 22050 << 1 << 22050 << 64;
        QTest::newRow("AVI: MP3 from 22.05 kHz to 44.1") << automatic << kAvi << kMp3 << 1 << 22050 << 1 << 44100 << 96;
        QTest::newRow("AVI: MP3 from 8 kHz to 48") << automatic << kAvi << kMp3 << 2 << 8000 << 2 << 48000 << 192;
        // With nothing known of the source, the channels and rate come back 0 while the bit rate
        // is still 192, so the bit rate does not wait for the source.
        QTest::newRow("AVI: source not known yet") << automatic << kAvi << kMp3 << 0 << 0 << 0 << 0 << 192;
        QTest::newRow("ASF: WMA 2 at 44.1") << automatic << kAsf << kWma2 << 2 << 44100 << 2 << 44100 << 128;
        QTest::newRow("MP2 stereo set to 32: the nearest stereo rate")
            << AudioSettings{.channels = 2, .bitrateKbps = 32} << kProgramStream << kMp2 << 2 << 48000 << 2 << 48000 << 64;
        QTest::newRow("MP2 mono set to 256: the nearest mono rate")
            << AudioSettings{.channels = 1, .bitrateKbps = 256} << kProgramStream << kMp2 << 2 << 48000 << 1 << 48000 << 192;
    }
    // Runs PlanAudio on one row and compares the three outputs with the row's expected columns by
    // name.
    void plan() {
        QFETCH(AudioSettings, settings);
        QFETCH(int, kind);
        QFETCH(int, codec);
        QFETCH(int, sourceChannels);
        QFETCH(int, sourceRate);
        // Settings that fail their own Check would make the row test nothing about the plan, so
        // the row is stopped here with Check's message.
        QVERIFY2(settings.Check().empty(), settings.Check().c_str());
        // The kind is narrowed to std::uint8_t and the codec cast to AudioCodec, as PlanAudio
        // takes them; a source channel count of 0 means not known yet.
        const AudioPlan plan = PlanAudio(settings, std::uint8_t(kind), AudioCodec(codec), sourceChannels, sourceRate);
        QTEST(plan.channels, "channels");
        QTEST(plan.rate, "rate");
        QTEST(plan.kbps, "kbps");
    }

    // SnapAudioKbps returns the rate a codec can write nearest to the one asked for. Worked cases:
    // stereo 80 lies 16 from 64 and 16 from 96, and the tie goes to the lower; stereo 48 goes up
    // to 64, the lowest stereo rate; mono 224 comes down to 192, the highest mono rate. Rows past
    // a codec's range expect an end of it (WMA 2 at 20 gives 32).
    void snap_data() {
        QTest::addColumn<int>("codec");
        QTest::addColumn<int>("kbps");
        QTest::addColumn<int>("channels");  // 0: not known
        QTest::addColumn<int>("snapped");
        // Layer II: 32, 48, 56 and 80 exist for mono only, 224 and up for stereo only.
        QTest::newRow("MP2 mono 192") << kMp2 << 192 << 1 << 192;
        QTest::newRow("MP2 mono 193") << kMp2 << 193 << 1 << 192;
        QTest::newRow("MP2 mono 224") << kMp2 << 224 << 1 << 192;
        QTest::newRow("MP2 mono 80") << kMp2 << 80 << 1 << 80;
        QTest::newRow("MP2 stereo 80: the lower of two") << kMp2 << 80 << 2 << 64;
        QTest::newRow("MP2 stereo 48") << kMp2 << 48 << 2 << 64;
        QTest::newRow("MP2 stereo 384") << kMp2 << 384 << 2 << 384;
        // With channels 0 the mono-only and stereo-only split cannot apply, so 32 comes back
        // unchanged.
        QTest::newRow("MP2 channels not known: any rate") << kMp2 << 32 << 0 << 32;
        QTest::newRow("automatic codec counts as MP2") << int(AudioCodec::Auto) << 224 << 1 << 192;
        QTest::newRow("MP3 100") << kMp3 << 100 << 2 << 96;
        QTest::newRow("MP3 mono 320") << kMp3 << 320 << 1 << 320;
        QTest::newRow("AC-3 600") << kAc3 << 600 << 6 << 576;
        QTest::newRow("AAC 1000") << kAac << 1000 << 2 << 512;
        QTest::newRow("WMA 2 20") << kWma2 << 20 << 2 << 32;
    }
    // Compares the snapped rate for one row; channels 0 stands for channels not known.
    void snap() {
        QFETCH(int, codec);
        QFETCH(int, kbps);
        QFETCH(int, channels);
        QTEST(SnapAudioKbps(AudioCodec(codec), kbps, channels), "snapped");
    }

    // Each row expects two joined texts: everything AudioProblems reports, and only what
    // AudioDiscProblems reports. A plain rate snap, as in the stereo 32 row, shows up in the first
    // and not in the second. The written column is the codec actually written, which differs from
    // the setting when the container cannot carry the chosen one.
    void problems_data() {
        QTest::addColumn<AudioSettings>("settings");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("written");
        QTest::addColumn<QString>("problems");
        QTest::addColumn<QString>("discProblems");

        QTest::newRow("automatic on a VCD") << AudioSettings{} << kVcd << kMp2 << "" << "";
        const QString vcdRate = "Audio: 128 kbit/s breaks the VCD rules (224 kbit/s).";
        QTest::newRow("128 kbit/s on a VCD") << AudioSettings{.bitrateKbps = 128} << kVcd << kMp2 << vcdRate << vcdRate;
        const QString vcdMono = "Audio: a VCD carries stereo sound.";
        QTest::newRow("mono on a VCD") << AudioSettings{.channels = 1} << kVcd << kMp2 << vcdMono << vcdMono;
        const QString vcdHz = "Audio: 48000 Hz breaks the VCD rules (44100 Hz).";
        QTest::newRow("48 kHz on a VCD") << AudioSettings{.sampleRate = 48000} << kVcd << kMp2 << vcdHz << vcdHz;
        // MP2 at 384 and AC-3 at 448 on a DVD sit exactly on the limits and report nothing; AC-3
        // at 640 goes over and is reported.
        QTest::newRow("MP2 384 on a DVD: the limit") << AudioSettings{.codec = 1, .bitrateKbps = 384} << kDvd << kMp2 << "" << "";
        QTest::newRow("AC-3 448 on a DVD: the limit") << AudioSettings{.codec = 4, .bitrateKbps = 448} << kDvd << kAc3 << "" << "";
        const QString dvdAc3 = "Audio: 640 kbit/s breaks the DVD limit of 448 kbit/s.";
        QTest::newRow("AC-3 640 on a DVD") << AudioSettings{.codec = 4, .bitrateKbps = 640} << kDvd << kAc3 << dvdAc3 << dvdAc3;
        const QString svcdCodec = "Audio: AAC cannot go into SVCD; MPEG-1 Layer II is written instead.";
        // AAC is set but MP2 is written, and the message names the codec used instead.
        QTest::newRow("AAC on an SVCD") << AudioSettings{.codec = 3} << kSvcd << kMp2 << svcdCodec << svcdCodec;
        QTest::newRow("AC-3 in MP4") << AudioSettings{.codec = 4} << kMp4 << kAc3 << "" << "";
        QTest::newRow("MP2 stereo 32: not a disc rule")
            << AudioSettings{.channels = 2, .bitrateKbps = 32} << kProgramStream << kMp2
            << "Audio: 32 kbit/s is not a MPEG-1 Layer II rate; 64 kbit/s is used." << "";
        // The channels stay the source's here, and with channels not known any Layer II rate is
        // kept (see the snap rows), so 32 raises no problem.
        QTest::newRow("MP2 32 with the source's channels") << AudioSettings{.bitrateKbps = 32} << kProgramStream << kMp2 << "" << "";
    }
    // Joins each function's lines into one string so a row can expect the whole text, or "" when
    // nothing is reported.
    void problems() {
        QFETCH(AudioSettings, settings);
        QFETCH(int, kind);
        QFETCH(int, written);
        QVERIFY2(settings.Check().empty(), settings.Check().c_str());
        QTEST(JoinedLines(AudioProblems(settings, std::uint8_t(kind), AudioCodec(written))), "problems");
        QTEST(JoinedLines(AudioDiscProblems(settings, std::uint8_t(kind), AudioCodec(written))), "discProblems");
    }

    // Buffers that start before their segment: dropped only when no whole sample reaches into it.
    void endsBeforeSegment_data() {
        QTest::addColumn<qulonglong>("beforeStartNs");
        QTest::addColumn<qulonglong>("frames");
        QTest::addColumn<int>("rate");
        QTest::addColumn<bool>("before");
        // AAC priming of 1024 samples at 44.1 kHz cut to 1023 by the decoder: one sample left,
        // starting 22 677 ns before a segment it ends 1 ns inside.
        QTest::newRow("44.1 kHz sliver") << 23219954ull - 23197278ull << 1ull << 44100 << true;
        // 21333333 − 21312500 = 20833 ns before the start, and one sample at 48 kHz lasts about
        // 20833.3 ns, so it ends at the segment start and is dropped.
        QTest::newRow("48 kHz sliver ending at the start") << 21333333ull - 21312500ull << 1ull << 48000 << true;
        // The same 22676 ns before at 44.1 kHz, but with 2 samples the second lies wholly inside
        // the segment, so the buffer is kept.
        QTest::newRow("one of two samples inside") << 22676ull << 2ull << 44100 << false;
        // 10000 ns before with a sample of about 22676 ns: most of the sample is inside, so it is
        // kept.
        QTest::newRow("less than half a sample before") << 10000ull << 1ull << 44100 << false;
        // 23219954 ns is 1024 samples at 44.1 kHz (1024 / 44100 s), so a 1024-sample frame ends at
        // the segment start and is dropped.
        QTest::newRow("a whole frame before") << 23219954ull << 1024ull << 44100 << true;
        // 23197278 ns is only 1023 samples' worth, so the last of 1024 samples lies inside and the
        // frame is kept.
        QTest::newRow("a frame reaching one sample in") << 23197278ull << 1024ull << 44100 << false;
        // With the rate 0 no sample length exists, and the buffer is kept however far before it
        // starts.
        QTest::newRow("rate not known") << 1000000000ull << 1ull << 0 << false;
    }
    void endsBeforeSegment() {
        QFETCH(qulonglong, beforeStartNs);
        QFETCH(qulonglong, frames);
        QFETCH(int, rate);
        QTEST(EndsBeforeSegment(beforeStartNs, frames, rate), "before");
    }
};

// Builds main on a QCoreApplication and runs the slots in order; the .moc include is needed
// because Q_OBJECT sits in this .cpp file.
QTEST_GUILESS_MAIN(AudioPlanTest)
#include "tst_audio_plan.moc"
