// The PNG writer driven by hand: its failures come back as values with
// libpng's or the system's reason, nothing reaches standard error, and
// rows that do not fit the picture are refused.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "mag.hpp"
#include "memio.hpp"
#include "pngfile.hpp"
#include "pngwrite.hpp"
#include "run.hpp"

namespace {

// Whatever goes to file descriptor 2 while it lives.
class StderrCapture {
public:
    // The real descriptor 2 is duplicated before the body redirects it; that copy is the only way
    // back.
    StderrCapture() : path_(pixtest::tmpdir() + "/stderr"), saved_(dup(2))
    {
        const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        // Descriptor 2 now refers to the file by itself, so the extra one can go.
        close(fd);
    }
    // Ends the capture and returns its text; to be called once. The flush comes before the switch
    // back, or buffered text would land on the real standard error.
    std::string take()
    {
        std::fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        saved_ = -1;
        return pixtest::read_file(path_);
    }
    // Restores standard error when a failed ASSERT leaves the test before take() was called.
    ~StderrCapture()
    {
        if (saved_ >= 0)
            take();
    }

private:
    std::string path_;
    int saved_;
};

// Collects a reporter's messages. rep() hands out this object's address, so the object must stay
// in place and outlive whatever holds the reporter.
struct Said {
    std::string text;
    pix::Reporter rep()
    {
        return {this, [](void* u, std::string_view t) { static_cast<Said*>(u)->text += t; },
                nullptr};
    }
};

const std::vector<std::uint8_t> kPalette(3 * 256, 90);
// One row of 16 pixels, all index 5, which is within both the 16 and the 256 colours the tests
// declare.
const std::vector<std::uint8_t> kRow(16, 5);

// /dev/full opens normally and refuses each write with ENOSPC. Unbuffered, the header already
// fails and the rows after it too. Buffered, the header and both rows fit in stdio's buffer and
// succeed, so the failure first shows in pngw_finish. Both ways must end in the same error.
TEST(PngWrite, AFailedWriteIsAValueWithTheSystemsReason)
{
    struct Case {
        const char* what;
        bool buffered;
        bool header_ok;  // the header waits in the buffer
    } cases[] = {{"unbuffered", false, false}, {"buffered", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::FILE* full = std::fopen("/dev/full", "w");
        ASSERT_NE(full, nullptr);
        // setvbuf has to come before any other operation on the stream.
        if (!c.buffered)
            std::setvbuf(full, nullptr, _IONBF, 0);
        // Starts before the writer exists and is read after the writer and the stream are gone, so
        // output from any stage of their lives would be caught.
        StderrCapture err;
        {
            const pix::MagInfo info;
            pix::PngWriter w;
            w.out = full;
            w.name = "/dev/full";
            w.info = &info;
            ASSERT_TRUE(pix::pngw_begin(w, 16, 2, "x.mag", "memo"));
            EXPECT_EQ(pix::pngw_header(w, kPalette, 16), c.header_ok);
            EXPECT_EQ(pix::pngw_row(w, kRow, 16), c.header_ok);
            EXPECT_EQ(pix::pngw_row(w, kRow, 16), c.header_ok);
            const pix::PngWriteError e = pix::pngw_finish(w);
            EXPECT_EQ(e.code, pix::PngWriteErr::write);
            EXPECT_EQ(e.name, "/dev/full");
            EXPECT_EQ(e.detail, "No space left on device");
            EXPECT_EQ(pix::pngw_message(e),
                      "``/dev/full'' png write error: No space left on device!");
            // Once failed, the writer stays failed.
            EXPECT_FALSE(pix::pngw_row(w, kRow, 16));
            // The refused extra row must not replace the first reason.
            EXPECT_EQ(pix::pngw_error(w).detail, "No space left on device");
        }
        std::fclose(full);
        EXPECT_EQ(err.take(), "");
    }
}

// A row count or width that is not the picture's gives no PNG that
// claims to be whole.
TEST(PngWrite, RowsThatDoNotFitThePicture)
{
    // The picture is 16 wide and 2 high in every case that is begun. One row leaves it a row
    // short, a second row of 15 has the wrong width, and a third row of 16 is one too many. The
    // stream itself is not the cause, so each detail is the writer's own wording.
    struct Case {
        const char* what;
        std::vector<int> rows;  // the count of each row given
        bool begun;
        const char* detail;
    } cases[] = {
        {"fewer rows", {16}, true, "the picture ends early"},
        {"a row of another width", {16, 15}, true, "a row of another width"},
        {"a row too many", {16, 16, 16}, true, "more rows than the picture"},
        {"nothing begun", {}, false, "no picture was begun"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        pixtest::MemSink sink;
        const pix::MagInfo info;
        pix::PngWriter w;
        w.out = sink.f;
        w.info = &info;
        if (c.begun) {
            ASSERT_TRUE(pix::pngw_begin(w, 16, 2, "x.mag", ""));
            ASSERT_TRUE(pix::pngw_header(w, kPalette, 16));
        }
        // A row is accepted only as the first or second and only at width 16: for {16, 15} the
        // answers are true, false. The refusal has to show at the row itself and again in
        // pngw_finish.
        for (std::size_t i = 0; i < c.rows.size(); ++i)
            EXPECT_EQ(pix::pngw_row(w, kRow, static_cast<std::int16_t>(c.rows[i])), i < 2 &&
                                                                                      c.rows[i] == 16);
        const pix::PngWriteError e = pix::pngw_finish(w);
        EXPECT_EQ(e.code, pix::PngWriteErr::write);
        // No name was set on the writer, so the error carries the one for standard output.
        EXPECT_EQ(e.name, "<stdout>");
        EXPECT_EQ(e.detail, c.detail);
    }
}

// A height of 0 is refused through the reporter, unlike a failed write, which is kept in the
// writer as an error value. The message must name the input as it was given, directory included.
TEST(PngWrite, APictureWithoutRowsIsNotBegun)
{
    Said said;
    pix::PngWriter w;
    w.rep = said.rep();
    EXPECT_FALSE(pix::pngw_begin(w, 16, 0, "dir/x.mag", ""));
    EXPECT_EQ(said.text, "``dir/x.mag'' has no rows!");
    EXPECT_FALSE(pix::pngw_error(w));  // the message was given; no write failed
}

// The level is zlib's: 0 stores, the default packs; both decode alike.
TEST(PngWrite, CompressionLevel)
{
    std::string png[2];
    const int levels[2] = {0, pix::kPngLevel};
    for (int i = 0; i < 2; ++i) {
        pixtest::MemSink sink;
        const pix::MagInfo info;
        pix::PngWriter w;
        w.out = sink.f;
        w.info = &info;
        w.level = levels[i];
        // All 64 rows are the same, so they pack very well and the two levels give clearly
        // different sizes.
        ASSERT_TRUE(pix::pngw_begin(w, 16, 64, "x.mag", ""));
        ASSERT_TRUE(pix::pngw_header(w, kPalette, 256));
        for (int y = 0; y < 64; ++y)
            ASSERT_TRUE(pix::pngw_row(w, kRow, 16));
        ASSERT_FALSE(pix::pngw_finish(w));
        png[i] = sink.take();
    }
    // Stored pixels alone take 16 x 64 = 1024 bytes, before filter bytes and chunks. A writer that
    // ignored level 0 would pack these rows and fall below that.
    EXPECT_GT(png[0].size(), 16u * 64u);
    EXPECT_LT(png[1].size(), png[0].size());
    const pixtest::PngFile stored = pixtest::png_parse(png[0]);
    const pixtest::PngFile packed = pixtest::png_parse(png[1]);
    EXPECT_EQ(stored.error, "");
    EXPECT_EQ(packed.error, "");
    EXPECT_EQ(stored.samples, packed.samples);
    // Comparing the two files alone would miss an error common to both, so the samples are also
    // held against the input: 1024 times index 5.
    EXPECT_EQ(packed.samples, std::vector<std::uint8_t>(16 * 64, 5));
}

}  // namespace
