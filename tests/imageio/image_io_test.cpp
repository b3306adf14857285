/*
 * Tests how TImageIO picks a reader or writer for a file. A fixture fills a 6 x 4 24-bit RGB
 * bitmap, and saves and loads go through SaveToFile, LoadFromFile, LoadFromFileFormat and
 * LoadFromFileAuto. Results are checked by sniffing the written content, by Params().FileType, by
 * the Aborting flag, and by counting OnFinishWork and OnProgress calls. The Aborting flag stays
 * set between calls, so tests clear it with SetAborting(false) before each attempt.
 */
#include "imageio/image_io.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "imageio/format_registry.h"
#include "imaging/errors.h"
#include "scratch.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

class ImageIODispatch : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(fIO.Bitmap()->Allocate(6, 4, TPixelFormat::pf24RGB));
        // Red runs 0, 40, 80 … 200 across the six columns so every column differs, while green and
        // blue stay fixed.
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 6; ++x)
                fIO.Bitmap()->Pixels_ie24RGB(x, y) =
                    CreateRGB(static_cast<std::uint8_t>(40 * x), 90, 200);
    }
    std::string Path(const std::string& name) const { return fDir.File(name); }

    test::TTempDir fDir;
    TImageIO fIO;
};

TEST_F(ImageIODispatch, SaveChoosesTheWriterByExtensionIgnoringCase) {
    int finished = 0;
    fIO.OnFinishWork = [&](const void*) { ++finished; };
    // The extension's case is ignored: .Png picks the PNG writer, and the sniff of the written
    // content, not the name, confirms it.
    fIO.SaveToFile(Path("out.Png"));
    EXPECT_FALSE(fIO.Aborting());
    EXPECT_EQ(SniffFileFormat(Path("out.Png"), TSniffMode::ContentOnly), ioPNG);
    EXPECT_EQ(fIO.Params().FileType, ioPNG);
    fIO.SaveToFile(Path("out.JPEG"));
    EXPECT_EQ(SniffFileFormat(Path("out.JPEG"), TSniffMode::ContentOnly), ioJPEG);
    EXPECT_EQ(fIO.Params().FileType, ioJPEG);
    // An explicit format wins over the extension.
    fIO.SaveToFile(Path("forced.dat"), ioPNG);
    EXPECT_EQ(SniffFileFormat(Path("forced.dat"), TSniffMode::ContentOnly), ioPNG);
    // One finish signal per successful save, the forced-format one included.
    EXPECT_EQ(finished, 3);
}

TEST_F(ImageIODispatch, SaveWithoutWriterSetsAbortingAndWritesNothing) {
    int finished = 0;
    fIO.OnFinishWork = [&](const void*) { ++finished; };
    for (const char* name : {"out.tga", "out", "out.bmp", "out.pdf"}) {
        finished = 0;
        // Aborting stays set from the previous name, so it is cleared before each try or the check
        // below would prove nothing.
        fIO.SetAborting(false);
        fIO.SaveToFile(Path(name));
        EXPECT_TRUE(fIO.Aborting()) << name;
        EXPECT_FALSE(fs::exists(Path(name))) << name;
        EXPECT_EQ(finished, 0) << name;  // no end-of-work signal either
    }
    // An empty name does nothing at all.
    fIO.SetAborting(false);
    fIO.SaveToFile("");
    EXPECT_FALSE(fIO.Aborting());
}

TEST_F(ImageIODispatch, UnknownAndEmptyFilesLoadNothing) {
    std::ofstream(Path("empty.jpg")).close();
    std::ofstream(Path("text.xyz")) << "hello, this is not an image at all";
    int progress100 = 0;
    // Counts only calls reporting 100 percent, the end-of-work signal that a failed load still
    // sends.
    fIO.OnProgress = [&](const void*, int percent) { progress100 += percent == 100; };
    for (const char* name : {"empty.jpg", "text.xyz"}) {
        progress100 = 0;
        EXPECT_FALSE(fIO.LoadFromFile(Path(name), true)) << name;
        EXPECT_TRUE(fIO.Aborting()) << name;
        EXPECT_GE(progress100, 1) << name;            // the end of work is signalled
        EXPECT_EQ(fIO.Bitmap()->Width(), 6) << name;  // the image is left alone
    }
    EXPECT_FALSE(fIO.LoadFromFileFormat(Path("text.xyz"), 0));
    EXPECT_FALSE(fIO.LoadFromFileFormat(Path("text.xyz"), ioGIF));  // a format without a reader
    EXPECT_FALSE(fIO.LoadFromFile("", true));
}

TEST_F(ImageIODispatch, LoadFromFileAutoUsesContentThenExtension) {
    fIO.SaveToFile(Path("real.png"));
    // The same PNG bytes under a .jpg name, so the auto load has to go by content and record the
    // PNG type.
    fs::copy_file(Path("real.png"), Path("misnamed.jpg"));
    TImageIO other;
    EXPECT_TRUE(other.LoadFromFileAuto(Path("misnamed.jpg")));
    EXPECT_EQ(other.Params().FileType, ioPNG);
    EXPECT_EQ(other.Bitmap()->Width(), 6);
}

TEST(ImageIOWithoutBitmap, LoadsFailAndSavesRaise) {
    // Without a bitmap, loads report failure through their return value while saves throw
    // EImageException with this exact text.
    TImageIO io(nullptr);
    EXPECT_FALSE(io.LoadFromFileFormat("whatever.jpg", ioJPEG));
    try {
        io.SaveToFile("out.png");
        FAIL() << "saved without a bitmap";
    } catch (const EImageException& e) {
        EXPECT_STREQ(e.what(), "Active layer does not contain bitmap");
    }
}

}  // namespace
}  // namespace kv
