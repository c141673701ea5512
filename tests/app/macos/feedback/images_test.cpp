/*
 * Checks how a picture for an answer is fetched, judged and shrunk or enlarged to a PNG whose
 * longer side is 1280. file_picture() takes local paths and web_picture() takes URLs, whose
 * addresses must pass the installed AddressPolicy when resolved and again when connected. Both end
 * in the decoder, which is also tested directly with small pictures, malformed ones and ones that
 * declare huge sizes. Refusals are compared with named error constants, so it matters which check
 * answers first. Downloads come from loopback servers, admitted by a policy made for the tests.
 */
#include "alloc_fault.h"
#include "app/macos/feedback/images.h"
#include "app/macos/feedback/picture.h"
#include "loopback_http.h"
#include "temp_home.h"
#include "test_pictures.h"

#include <array>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
namespace images = app::macos::feedback::images;
namespace picture = app::macos::feedback::picture;
using images::Address;

// Only a view: the string must outlive it. A temporary string is fine within one full expression,
// as in the decode calls below.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The size of a PNG the answer got.
std::pair<std::uint32_t, std::uint32_t> size_of(const base::Result<std::string>& png) {
    // An error or an undecodable answer becomes 0 x 0, a size no test expects, so the comparison
    // fails with a message instead of reading a missing value.
    if (!png) return {0, 0};
    auto p = picture::decode(bytes_of(*png));
    return p ? std::pair{p->width, p->height} : std::pair{0u, 0u};
}

// `picture` padded with zeros after its end to exactly `size` bytes.
std::string padded(std::string picture, std::size_t size) {
    // Lets a valid picture have any file size, since the decoder stops at the picture's own end.
    // `size` must not be below the picture's length, or resize() would cut it.
    picture.resize(size, '\0');
    return picture;
}

TEST(AnswerImages, OnlyPublicAddresses) {
    const std::pair<const char*, bool> cases[] = {
        {"11.0.0.1", true},
        {"8.8.8.8", true},
        {"100.63.255.255", true},
        {"100.128.0.1", true},
        {"100.64.0.1", false},
        {"100.127.255.255", false},
        {"172.15.0.1", true},
        {"172.32.0.1", true},
        {"172.16.0.1", false},
        {"198.17.255.255", true},
        {"198.19.0.1", false},
        {"223.255.255.255", true},
        {"224.0.0.1", false},
        {"255.255.255.255", false},
        {"127.0.0.1", false},
        {"10.0.0.5", false},
        {"169.254.169.254", false},
        {"0.1.2.3", false},
        {"192.168.1.1", false},
        {"192.0.2.7", false},
        {"192.88.99.1", false},
        {"203.0.113.9", false},
        {"198.51.100.1", false},
        {"192.0.0.8", false},
        {"2001:4860::1", true},
        {"2600::1", true},
        {"2001:1ff::1", false},
        {"2001:db8::1", false},
        {"2002::1", false},
        {"3fff:ffff::1", false},
        {"fd00::1", false},
        {"::1", false},
        {"::", false},
        {"::ffff:11.0.0.1", false},
        {"fe80::1", false},
        {"ff02::1", false},
    };
    for (auto [text, open] : cases) {
        auto a = Address::parse(text);
        ASSERT_TRUE(a) << text;
        EXPECT_EQ(images::is_public(*a), open) << text;
    }
    // Literal hosts resolve to themselves; one closed address refuses the host.
    EXPECT_EQ(images::resolve_public("11.0.0.1:80").value(),
              std::vector{*Address::parse("11.0.0.1")});
    // The bracketed form carries an IPv6 address with a port, and localhost has to be looked up
    // before it can be refused. The error is the same for all of them.
    for (const char* host : {"127.0.0.1:80", "[::1]:443", "169.254.169.254:80",
                             "[::ffff:11.0.0.1]:80", "localhost:80"})
        EXPECT_EQ(images::resolve_public(host).error(), images::NOT_PUBLIC) << host;
}

TEST(AnswerImages, EveryFormatBecomesAThumbnailThatFits) {
    // The channels are those of the decoded picture, which may differ from the source: GIF comes
    // out with 4, and the opaque WebP with 3.
    struct Case {
        const char* name;
        std::string bytes;
        std::uint32_t width, height;
        std::uint8_t channels;
    };
    const Case cases[] = {
        {"png", test_pictures::png(100, 50), 100, 50, 3},
        {"grey png", test_pictures::png(30, 20, 1), 30, 20, 1},
        {"png with alpha", test_pictures::png(30, 20, 4), 30, 20, 4},
        {"jpeg", test_pictures::jpeg(64, 48), 64, 48, 3},
        // Opaque, so the encoder leaves the alpha out.
        {"webp", test_pictures::webp(40, 30), 40, 30, 3},
        {"gif", test_pictures::gif(20, 10), 20, 10, 4},
        {"bmp", test_pictures::bmp(5, 3), 5, 3, 3},
    };
    for (const Case& c : cases) {
        auto p = picture::decode(bytes_of(c.bytes));
        ASSERT_TRUE(p) << c.name;
        EXPECT_EQ(p->width, c.width) << c.name;
        EXPECT_EQ(p->height, c.height) << c.name;
        EXPECT_EQ(p->channels, c.channels) << c.name;
        // Decoding is not enough: the same bytes must also pass through the scaling and the PNG
        // encoder.
        EXPECT_TRUE(picture::thumbnail(bytes_of(c.bytes))) << c.name;
    }
    // The first frame of a GIF, and the top row of a bottom-up BMP.
    auto gif = picture::decode(bytes_of(test_pictures::gif(4, 4))).value();
    EXPECT_EQ(std::vector<std::uint8_t>(gif.pixels.begin(), gif.pixels.begin() + 4),
              (std::vector<std::uint8_t>{255, 0, 0, 255}));
    auto bmp = picture::decode(bytes_of(test_pictures::bmp(2, 2))).value();
    EXPECT_EQ(bmp.pixels[0], 255);
    // Byte 6 is the red value of the second row's first pixel, after 2 pixels of 3 bytes. Together
    // with byte 0 it shows that the rows are not upside down.
    EXPECT_EQ(bmp.pixels[6], 0);

    // Width, height, and the two sides expected for a limit of 1280. The longer side becomes 1280
    // even if that enlarges: 100 x 50 is scaled by 12.8 to 1280 x 640. A side never falls to zero:
    // 1 x 5000 would give a width of 0.256, which is raised to 1.
    const std::array<std::array<std::uint32_t, 4>, 4> fits = {{
        {100, 50, 1280, 640},
        {4000, 3000, 1280, 960},
        {1, 5000, 1, 1280},
        {1280, 1280, 1280, 1280},
    }};
    for (auto [w, h, fw, fh] : fits)
        EXPECT_EQ(picture::fit(w, h, 1280), (std::pair{fw, fh})) << w << "x" << h;
    EXPECT_EQ(size_of(picture::thumbnail(bytes_of(test_pictures::png(100, 50)))),
              (std::pair{1280u, 640u}));
    // 1 * 1280 / 500 is 2.56, which becomes 3, so the short side is not simply cut down to a whole
    // number.
    EXPECT_EQ(size_of(picture::thumbnail(bytes_of(test_pictures::png(1, 500)))),
              (std::pair{3u, 1280u}));
}

// The pixels of a decoded picture, or none.
std::optional<std::vector<std::uint8_t>> pixels_of(const std::string& bytes) {
    // An exact copy, so that a read past the end leaves the buffer.
    std::vector<std::uint8_t> exact(bytes.begin(), bytes.end());
    auto p = picture::decode(exact);
    // A refusal becomes nullopt, so the table below can hold pictures and refusals in the same
    // field.
    if (!p) return std::nullopt;
    return p->pixels;
}

TEST(AnswerImages, BmpLayouts) {
    using test_pictures::bmp_raw;
    using test_pictures::le_bytes;
    using Pixels = std::vector<std::uint8_t>;
    // Which bits of a 16-bit pixel hold red, green and blue, each mask stored as a 32-bit
    // little-endian word.
    const std::string masks565 = le_bytes(0xf800, 4) + le_bytes(0x07e0, 4) + le_bytes(0x001f, 4);
    // Palette entries are stored blue, green, red, zero. The first entry's bytes are ff 00 00 00,
    // so colour 0 is blue and colour 1 is green.
    const std::string two_colours = le_bytes(0x0000ff, 4) + le_bytes(0x00ff00, 4);
    // BMP stores blue first and pads each row to 4 bytes: 01 02 03 00 is one pixel that decodes to
    // 3, 2, 1. A positive height puts the last stored row on top, a negative one the first. In the
    // 1-bit case 0x40 is binary 01000000, so its two pixels are colours 0 and 1. In the 4-bit
    // refusal 0x13 means indices 1 and 3, and 3 is past a palette of two.
    struct Case {
        const char* name;
        std::string bytes;
        // The decoded pixels, or none for a refusal.
        std::optional<Pixels> pixels;
    } cases[] = {
        {"24 bits, bottom row first",
         bmp_raw(1, 2, 24, 0, "", std::string("\x01\x02\x03\0\x04\x05\x06\0", 8)),
         Pixels{6, 5, 4, 3, 2, 1}},
        {"24 bits, top row first",
         bmp_raw(1, -2, 24, 0, "", std::string("\x01\x02\x03\0\x04\x05\x06\0", 8)),
         Pixels{3, 2, 1, 6, 5, 4}},
        {"8-bit palette", bmp_raw(2, 1, 8, 0, two_colours, std::string("\x01\x00\0\0", 4)),
         Pixels{0, 255, 0, 0, 0, 255}},
        {"1-bit palette", bmp_raw(2, 1, 1, 0, two_colours, std::string("\x40\0\0\0", 4)),
         Pixels{0, 0, 255, 0, 255, 0}},
        {"16 bits 5-5-5", bmp_raw(1, 1, 16, 0, "", le_bytes(0x7c00, 4)), Pixels{255, 0, 0}},
        {"16-bit masks 5-6-5", bmp_raw(2, 1, 16, 3, masks565, le_bytes(0x07e0'f800, 4)),
         Pixels{255, 0, 0, 0, 255, 0}},
        // Found by mutation: 2-byte pixels once read as 3, past the row and the file.
        {"16-bit masks without red",
         bmp_raw(6, 3, 16, 3, le_bytes(0, 4) + le_bytes(0x07e0, 4) + le_bytes(0x001f, 4),
                 std::string(36, '\xff')),
         std::nullopt},
        {"rows cut short", bmp_raw(4, 4, 24, 0, "", std::string(8, '\0')).substr(0, 60),
         std::nullopt},
        {"run-length coded", bmp_raw(2, 1, 8, 1, two_colours, std::string("\x02\x01\0\x01", 4)),
         std::nullopt},
        // The reader would leave the third colour unset and show whatever memory held.
        {"index past a short palette",
         bmp_raw(2, 1, 8, 0, two_colours, std::string("\x01\x02\0\0", 4)), std::nullopt},
        {"4-bit index past a short palette",
         bmp_raw(2, 1, 4, 0, two_colours, std::string("\x13\0\0\0", 4)), std::nullopt},
    };
    for (const Case& c : cases) {
        auto got = pixels_of(c.bytes);
        EXPECT_EQ(got, c.pixels) << c.name;
    }
    // The case without a red mask, found by its index, so a new case placed before it shifts this
    // number. Its size is 54 bytes of headers, 12 of masks and 6 * 3 * 2 = 36 of pixels: there is
    // nothing after the pixels for an overlong read to land in.
    EXPECT_EQ(cases[6].bytes.size(), 102u);
}

// Each costs a decoder that trusts it minutes or hundreds of megabytes.
TEST(AnswerImages, JpegBombsAreRefused) {
    using test_pictures::JpegScan;
    using test_pictures::progressive_jpeg;
    // A scan that repeats itself adds no picture data worth having, yet each of the 20,000 would
    // be a pass over the coefficients.
    std::vector<JpegScan> repeated(20'000, JpegScan{1, 0, 0});
    // Every band first at half precision, then refined: 127 valid scans.
    std::vector<JpegScan> distinct;
    // Bands 1 to 63 give 63 first passes, and the next loop 63 refinements, 126 in all; the scan
    // for band 0, which a progressive JPEG needs as well, makes 127.
    for (int band = 1; band < 64; ++band)
        distinct.push_back({band, 0, 1});
    // Has to come after the first passes: {band, 1, 0} picks up at the precision where {band, 0,
    // 1} stopped.
    for (int band = 1; band < 64; ++band)
        distinct.push_back({band, 1, 0});
    const std::pair<const char*, std::string> bombs[] = {
        {"20,000 scans of one band", progressive_jpeg(1024, 1024, repeated)},
        {"127 valid scans", progressive_jpeg(64, 64, distinct)},
    };
    for (const auto& [name, bytes] : bombs)
        EXPECT_EQ(picture::thumbnail(bytes_of(bytes)).error(), picture::UNSUPPORTED) << name;
    // Its pixels fit the decoder's limit; its coefficients would take twice that.
    const auto side = static_cast<std::uint16_t>(picture::MAX_SIDE);
    // Calls decode() directly, because thumbnail() may answer TOO_MANY_PIXELS first, as the 8192 x
    // 8192 case further down shows.
    EXPECT_EQ(picture::decode(bytes_of(progressive_jpeg(side, side, {{1, 0, 0}}))).error(),
              picture::UNSUPPORTED);

    // The same making with a few scans is a picture, and a stop ends its decoding.
    std::atomic<std::uint64_t> generation{2};
    // `holds` names the value the counter has now, so its work may go on. `moved` names another
    // value, like a call that was stopped before it began.
    const picture::Permit holds{generation, 2}, moved{generation, 0};
    // Band 1 comes in two passes and band 2 in one, so refinement is used here too but within a
    // reasonable number of scans.
    const std::string fine = progressive_jpeg(1024, 1024, {{1, 0, 1}, {1, 1, 0}, {2, 0, 0}});
    auto p = picture::decode(bytes_of(fine), &holds);
    ASSERT_TRUE(p);
    EXPECT_EQ(std::tuple(p->width, p->height, p->channels), std::tuple(1024u, 1024u, 1));
    // The same bytes as above, so only the permit can be the cause. A stop gives the same error as
    // a picture that cannot be read.
    EXPECT_EQ(picture::decode(bytes_of(fine), &moved).error(), picture::UNSUPPORTED);
}

TEST(AnswerImages, AbsurdSizesAreRefusedBeforeAnyLargeAllocation) {
    // A GIF declares the screen and the frame separately, so each is made huge in turn. 9000 x 10
    // is just 90,000 pixels; what is absurd is its long side. 8000 x 8000 with four channels would
    // take 256,000,000 bytes and is expected to answer UNSUPPORTED, while the smaller sizes in the
    // next test answer TOO_MANY_PIXELS.
    const std::pair<const char*, std::string> bombs[] = {
        {"100,000 x 100,000 png", test_pictures::png_header(100'000, 100'000)},
        {"9000 x 10 png", test_pictures::png_header(9000, 10)},
        {"8000 x 8000 rgba png", test_pictures::png_header(8000, 8000, 6)},
        {"gif screen", test_pictures::gif_header(65535, 65535, 1, 1)},
        {"gif frame", test_pictures::gif_header(10, 10, 65535, 65535)},
        {"text named png", "not a picture at all"},
        {"truncated png", test_pictures::png(40, 40).substr(0, 60)},
    };
    // The threshold is 4 MiB, or 4,194,304 bytes. The pictures are built before this line, so that
    // making them is not affected.
    alloc_fault::Failing large(4 << 20);
    for (const auto& [name, bytes] : bombs)
        EXPECT_EQ(picture::thumbnail(bytes_of(bytes)).error(), picture::UNSUPPORTED) << name;
}

// Pictures within the decoder's limits and over the pixel limit: refused as their headers
// declare them, before anything is allocated for their pixels.
TEST(AnswerImages, ThePixelLimitIsToldFromTheHeader) {
    // Two colours of 4 bytes each, all zeros and all ones, which is what a 1-bit BMP needs.
    const std::string palette = test_pictures::le_bytes(0, 4) + test_pictures::le_bytes(~0u, 4);
    // 4000 x 4001 is 16,004,000 pixels and too many, while 4000 x 4000, or 16,000,000, passes
    // below. The limit counts pixels and not bytes: the BMP is over it with 4096 / 8 * 4000 =
    // 2,048,000 bytes of rows.
    const std::pair<const char*, std::string> over[] = {
        {"4100 x 4000 grey png", test_pictures::png_header(4100, 4000, 0)},
        {"4000 x 4001 rgba png", test_pictures::png_header(4000, 4001, 6)},
        {"8192 x 8192 progressive jpeg", test_pictures::progressive_jpeg(8192, 8192, {{1, 0, 0}})},
        {"4096 x 4000 gif", test_pictures::gif_header(4096, 4000, 1, 1)},
        {"4096 x 4000 bmp of 1 bit",
         test_pictures::bmp_raw(4096, 4000, 1, 0, palette, std::string(4096 / 8 * 4000, '\0'))},
    };
    {
        // Kept in a block of its own, because the accepted picture after it needs 16,000,000 bytes
        // for its pixels and would fail under this guard.
        alloc_fault::Failing large(4 << 20);
        for (const auto& [name, bytes] : over)
            EXPECT_EQ(picture::thumbnail(bytes_of(bytes)).error(), picture::TOO_MANY_PIXELS)
                << name;
    }
    // At the limit is a picture.
    EXPECT_EQ(size_of(picture::thumbnail(bytes_of(test_pictures::png(4000, 4000, 1)))),
              (std::pair{1280u, 1280u}));
}

// Pictures decoded at once share one budget: a share waits until it fits, in the order asked,
// and a stop ends the wait.
TEST(AnswerImages, DecodingSharesOneBudget) {
    // Starts with nothing held, so the numbers below can be read as parts of 100.
    picture::DecodingBudget budget(100);
    std::atomic<std::uint64_t> generation{2};
    const picture::Permit holds{generation, 2}, moved{generation, 0};
    // Leaves 40 free, too little for the next request but plenty for the one of 10 after it.
    EXPECT_EQ(budget.take(60, &holds), 60u);
    // More than there is: all of it, once the first share is back.
    std::optional<std::uint64_t> all;
    // Asks on a second thread because take() blocks until its share fits. 1000 is cut down to the
    // whole budget, otherwise it could never be met.
    std::thread waiter([&] { all = budget.take(1000, &holds); });
    // Makes sure the large request is in the queue first; without this the request for 10 could
    // arrive before it, and the order would not be tested.
    while (budget.waiting() == 0)
        std::this_thread::yield();
    // A share that would fit waits behind the one that asked before it, until its call stops.
    EXPECT_EQ(budget.take(10, &moved), std::nullopt);
    // The stopped request has left the queue, so it cannot hold up those behind it, and the large
    // one is still waiting.
    EXPECT_EQ(budget.waiting(), 1u);
    budget.give_back(60);
    // `all` is written by the other thread, so it may be read only after the join.
    waiter.join();
    EXPECT_EQ(all, 100u);
    EXPECT_EQ(budget.held(), 100u);
    // What goes back is the 100 that take() returned, not the 1000 that was asked for.
    budget.give_back(100);
    EXPECT_EQ(budget.held(), 0u);
    // Every picture gave its share back.
    EXPECT_EQ(picture::decoding_budget().held(), 0u);
}

class LocalImages : public testing::Test {
  protected:
    testing_support::TempHome home;
    // Set from `home`, which therefore has to be declared before it.
    fs::path dir = home.dir();

    // Replaces a file of the same name. The stream is a temporary that closes at the end of its
    // statement, so the file is complete when the path is returned.
    fs::path write(const std::string& name, const std::string& bytes) {
        fs::path p = dir / name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
};

TEST_F(LocalImages, RegularFilesUpTo20MB) {
    const std::string small = test_pictures::png(100, 50);
    EXPECT_EQ(size_of(images::file_picture(write("a.png", small).string())),
              (std::pair{1280u, 640u}));
    // A file of exactly MAX_BYTES is still accepted; the one after it is a single byte longer.
    EXPECT_TRUE(
        images::file_picture(write("exact.png", padded(small, images::MAX_BYTES)).string()));
    // A file that is too long gives NOT_A_FILE, whereas read_bounded() gives TOO_LARGE for too
    // many bytes: here the size is judged before the reading.
    EXPECT_EQ(images::file_picture(write("over.png", padded(small, images::MAX_BYTES + 1)).string())
                  .error(),
              images::NOT_A_FILE);
    // What counts is the file a link leads to, not the link itself.
    fs::create_symlink(dir / "a.png", dir / "link.png");
    EXPECT_TRUE(images::file_picture((dir / "link.png").string()));

    ::setenv("HOME", dir.c_str(), 1);
    EXPECT_TRUE(images::file_picture("~/a.png"));
    ::unsetenv("HOME");
    // Without HOME a path starting with ~ has no meaning, and it is not tried as a literal name.
    EXPECT_EQ(images::file_picture("~/a.png").error(), images::NO_HOME);

    fs::create_directory(dir / "folder");
    // A folder can be opened but is not a regular file, so its error differs from that of a
    // missing or empty path.
    EXPECT_EQ(images::file_picture((dir / "folder").string()).error(), images::NOT_A_FILE);
    EXPECT_EQ(images::file_picture((dir / "missing.png").string()).error(), images::OPEN_FAILED);
    EXPECT_EQ(images::file_picture("").error(), images::OPEN_FAILED);
    // A path cut at a NUL names another file: the source is refused, not shortened.
    using namespace std::string_literals;
    // The s suffix keeps the NUL and what follows it in the string. a.png exists, so a shortened
    // path would have succeeded.
    EXPECT_EQ(images::file_picture((dir / "a.png").string() + "\0junk"s).error(),
              images::OPEN_FAILED);
    // HOME is unset by now, yet the answer is not NO_HOME: the NUL is noticed before the ~ is
    // expanded.
    EXPECT_EQ(images::file_picture("~/a.png\0"s).error(), images::OPEN_FAILED);
    // The content decides, not the extension: the file is read and then fails to decode.
    EXPECT_EQ(images::file_picture(write("notes.png", "plain text").string()).error(),
              picture::UNSUPPORTED);
}

TEST_F(LocalImages, AFifoIsRefusedWithoutWaitingForAWriter) {
    const fs::path fifo = dir / "pipe.png";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for reading normally blocks until someone opens it for writing, so the call
    // runs on its own thread where it can be timed.
    auto read = std::async(std::launch::async, [&] { return images::file_picture(fifo.string()); });
    // The destructor of a future from std::async waits for its thread. Failing with the reader
    // still blocked would hang the test, so a writer is opened first.
    if (read.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // Let the reader go before failing, so the test ends.
        int w = ::open(fifo.c_str(), O_WRONLY);
        ::close(w);
        FAIL() << "reading a FIFO waited for a writer";
    }
    EXPECT_EQ(read.get().error(), images::NOT_A_FILE);
    // An endless device: reading it until the end would not finish, so it has to be refused by its
    // kind.
    EXPECT_EQ(images::file_picture("/dev/zero").error(), images::NOT_A_FILE);
}

TEST_F(LocalImages, ReadBoundedStopsOneBytePastTheLimit) {
    // Rewrites the one file "r" and gives back a fresh descriptor at its start.
    auto open = [&](const std::string& bytes) {
        return ::open(write("r", bytes).c_str(), O_RDONLY | O_CLOEXEC);
    };
    EXPECT_EQ(images::read_bounded(open("abc")).value(), "abc");
    // Here there is only a descriptor and no earlier look at the size, so the limit has to hold
    // while reading. One byte more than MAX_BYTES is enough to tell a file over the limit from one
    // exactly at it.
    EXPECT_EQ(images::read_bounded(open(std::string(images::MAX_BYTES + 1, 'x'))).error(),
              images::TOO_LARGE);
    // An invalid descriptor is reported as a failed read and not as an empty file.
    EXPECT_EQ(images::read_bounded(-1).error(), images::READ_FAILED);
}

// Allows the loopback address 127.0.0.1 besides public ones; with a budget, only that many
// times.
struct LoopbackPolicy : images::AddressPolicy {
    // Mutable because allows() is const and yet counts down; the lock keeps a check and its
    // countdown together.
    mutable std::mutex mutex;
    // Empty means no limit and 0 means refuse; otherwise it is the number of loopback checks that
    // may still pass.
    mutable std::optional<int> budget;
    bool allows(const Address& a) const override {
        if (!(a == *Address::parse("127.0.0.1"))) return images::is_public(a);
        std::lock_guard lock(mutex);
        if (!budget) return true;
        if (*budget == 0) return false;
        --*budget;
        return true;
    }
    void limit(std::optional<int> times) {
        std::lock_guard lock(mutex);
        budget = times;
    }
};

class WebImages : public testing::Test {
  protected:
    LoopbackPolicy policy;
    // Declared after `policy`: members are destroyed in reverse, so the policy is uninstalled
    // before it goes away.
    base::Scoped<images::AddressPolicy> installed{policy};
    test_loopback::Server server;
    // A private host on another loopback address, which the policy does not allow.
    test_loopback::Server inside{"127.0.0.2"};
    std::string small = test_pictures::png(100, 50);
};

TEST_F(WebImages, DownloadsWithinTheLimits) {
    server.body("/pic.png", small);
    server.body("/exact", padded(small, images::MAX_BYTES));
    server.body("/over", padded(small, images::MAX_BYTES + 1));
    // Sends no Content-Length, so the size shows only as the body arrives. This tests the limit on
    // the bytes received, where /over can be refused by its declared length.
    server.answer("/unsized", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" +
                                  padded(small, images::MAX_BYTES + 1));
    server.answer("/gone", "HTTP/1.1 410 Gone\r\nContent-Length: 0\r\n\r\n");
    server.redirect("/moved", "/pic.png");

    EXPECT_EQ(size_of(images::web_picture(server.url("/pic.png"))), (std::pair{1280u, 640u}));
    std::string upper = server.url("/pic.png");
    // Replaces the four letters of "http", because the scheme of a URL is not case-sensitive.
    upper.replace(0, 4, "HTTP");
    EXPECT_TRUE(images::is_web(upper));
    EXPECT_TRUE(images::web_picture(upper));
    EXPECT_TRUE(images::web_picture(server.url("/exact")));
    EXPECT_TRUE(images::web_picture(server.url("/moved")));
    EXPECT_EQ(images::web_picture(server.url("/over")).error(), images::TOO_LARGE);
    EXPECT_EQ(images::web_picture(server.url("/unsized")).error(), images::TOO_LARGE);
    EXPECT_EQ(images::web_picture(server.url("/gone")).error(), images::DOWNLOAD_FAILED);
    EXPECT_FALSE(images::is_web("ftp://example.com/a.png"));
}

TEST_F(WebImages, RedirectsAreCheckedAndCounted) {
    server.body("/pic.png", small);
    server.redirect("/inside", inside.url("/pic.png"));
    server.redirect("/file", "file:///etc/hostname");
    server.redirect("/ftp", "ftp://127.0.0.1/pic.png");
    // /hop0 leads to the picture and each other hop to the one before it, so /hopN takes N + 1
    // redirects: /hop3 takes four and /hop4 five.
    for (int i = 0; i < 5; ++i)
        server.redirect("/hop" + std::to_string(i),
                        i ? "/hop" + std::to_string(i - 1) : "/pic.png");
    // The private server does have the picture, so following the redirect would succeed and be
    // noticed.
    inside.body("/pic.png", small);

    for (const char* path : {"/inside", "/file", "/ftp", "/hop4"})
        EXPECT_EQ(images::web_picture(server.url(path)).error(), images::DOWNLOAD_FAILED) << path;
    // The error alone would not prove it: the refusal has to come before a connection is made, not
    // after the answer.
    EXPECT_EQ(inside.connections(), 0);
    // Four redirects are followed.
    EXPECT_TRUE(images::web_picture(server.url("/hop3")));
}

TEST_F(WebImages, EveryConnectionIsCheckedAgainAndProxiesAreIgnored) {
    server.body("/pic.png", small);
    // The host passes when resolved, but the address it connects to no longer does.
    policy.limit(1);
    // Resolving the host uses up the one permitted check, so the check made when connecting is
    // refused.
    EXPECT_EQ(images::web_picture(server.url("/pic.png")).error(), images::DOWNLOAD_FAILED);
    EXPECT_EQ(server.connections(), 0);
    // Lifts the limit, or the download below would be refused with the budget at 0.
    policy.limit(std::nullopt);

    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"})
        ::setenv(name, inside.url("").c_str(), 1);
    // The result is kept and judged only after the variables are removed, so they do not stay set
    // for later tests.
    auto fetched = images::web_picture(server.url("/pic.png"));
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"})
        ::unsetenv(name);
    EXPECT_TRUE(fetched);
    // Each proxy variable named the private server, so a request sent through a proxy would be
    // counted here.
    EXPECT_EQ(inside.connections(), 0);
}

// Uses no fixture, so LoopbackPolicy is not installed and the built-in rule decides.
TEST(AnswerImagesDefaultPolicy, LoopbackIsNotPublic) {
    test_loopback::Server server;
    server.body("/pic.png", test_pictures::png(10, 10));
    EXPECT_EQ(images::web_picture(server.url("/pic.png")).error(), images::DOWNLOAD_FAILED);
    // The picture is there to be served, so it is the address check that stops the download,
    // before any connection.
    EXPECT_EQ(server.connections(), 0);
}

} // namespace
