// The choice of banner picture and its painting into the banner frame, its aspect kept.
#include <gtest/gtest.h>

#include "platform/Picture.h"
#include "resources/resource.h"
#include "support/Pictures.h"
#include "support/RegistrySandbox.h"
#include "support/StringTables.h"
#include "support/TempFolder.h"
#include "support/WizardDriver.h"
#include "wizard/sheet/BiosSheet.h"

namespace {
// A table with the two entries as given (UTF-8); an empty one is left out.
std::string Table(const std::string& internetImage, const std::string& defaultImage) {
    std::string xml = "<r>";
    if (!internetImage.empty()) xml += "<string name=\"internet_image\">" + TableValue(Widen(internetImage)) + "</string>";
    if (!defaultImage.empty()) xml += "<string name=\"default_image\">" + TableValue(Widen(defaultImage)) + "</string>";
    return xml + "</r>";
}

// The pictures are files of the test's own, in a folder that stands for the program folder.
class BannerPictureTest : public ::testing::Test {
protected:
    void SetUp() override { m_sheet.Run().settings.programFolder = m_folder.Path(); }

    RegistrySandbox m_registry;
    TempFolder m_folder;
    CBiosSheet m_sheet;
};

// A BMP of the given size whose file is padded with bytes after the picture to `fileSize`.
std::string PaddedBmp(int width, int height, size_t fileSize) {
    std::string bytes = TwoColourBmp(width, height, RGB(255, 0, 0), RGB(0, 0, 255));
    bytes.resize(fileSize, '\0');
    return bytes;
}

TEST_F(BannerPictureTest, ChoiceOfPicture) {
    m_folder.Write(L"wide.bmp", TwoColourBmp(200, 100, RGB(255, 0, 0), RGB(0, 0, 255)));
    m_folder.Write(L"tall.bmp", TwoColourBmp(30, 60, RGB(0, 255, 0), RGB(0, 0, 0)));
    m_folder.Write(L"not-a-picture.png", "this is not a picture");
    ASSERT_TRUE(::CreateDirectoryW(m_folder.File(L"sub").c_str(), nullptr));
    TempFolderWriteTo(m_folder.File(L"sub"), L"wide.bmp", TwoColourBmp(200, 100, 0, 0));
    TempFolder elsewhere;
    const std::string wideElsewhere = Narrow(elsewhere.Write(L"wide.bmp", TwoColourBmp(200, 100, 0, 0)));
    const std::string wideByFullPath = Narrow(m_folder.File(L"wide.bmp"));
    // At most 2048 pixels a side and 4 MiB of file.
    m_folder.Write(L"2048-wide.bmp", TwoColourBmp(2048, 1, 0, 0));
    m_folder.Write(L"2049-wide.bmp", TwoColourBmp(2049, 1, 0, 0));
    m_folder.Write(L"2049-high.bmp", TwoColourBmp(1, 2049, 0, 0));
    m_folder.Write(L"4-mib.bmp", PaddedBmp(16, 8, 4 * 1024 * 1024));
    m_folder.Write(L"over-4-mib.bmp", PaddedBmp(16, 8, 4 * 1024 * 1024 + 1));
    const struct {
        const char* label;
        std::string internetImage;
        std::string defaultImage;
        int width;
        int height;
    } cases[] = {
        {"refreshed picture present", "wide.bmp", "tall.bmp", 200, 100},
        {"refreshed picture not downloaded yet", "missing.png", "tall.bmp", 30, 60},
        {"refreshed file is not a picture", "not-a-picture.png", "tall.bmp", 30, 60},
        {"no refreshed entry", "", "tall.bmp", 30, 60},
        {"neither usable", "missing.png", "not-a-picture.png", 0, 0},
        {"no entries", "", "", 0, 0},
        // Only a bare name, beside the program.
        {"refreshed picture by full path", wideByFullPath, "tall.bmp", 30, 60},
        {"refreshed picture in another folder", wideElsewhere, "tall.bmp", 30, 60},
        {"refreshed picture in a subfolder", "sub\\wide.bmp", "tall.bmp", 30, 60},
        {"refreshed picture above the program folder", "..\\wide.bmp", "tall.bmp", 30, 60},
        {"default picture in another folder", "missing.png", wideElsewhere, 0, 0},
        {"2048 pixels wide", "2048-wide.bmp", "tall.bmp", 2048, 1},
        {"2049 pixels wide", "2049-wide.bmp", "tall.bmp", 30, 60},
        {"2049 pixels high", "2049-high.bmp", "tall.bmp", 30, 60},
        {"a file of 4 MiB", "4-mib.bmp", "tall.bmp", 16, 8},
        {"a file of 4 MiB and a byte", "over-4-mib.bmp", "tall.bmp", 30, 60},
        {"default picture too wide", "", "2049-wide.bmp", 0, 0},
    };
    for (const auto& c : cases) {
        m_sheet.LoadStringTable(m_folder.Write(L"table.xml", Table(c.internetImage, c.defaultImage)));
        m_sheet.ChooseBannerPicture();
        EXPECT_EQ(m_sheet.Banner().GetWidth(), c.width) << c.label;
        EXPECT_EQ(m_sheet.Banner().GetHeight(), c.height) << c.label;
        EXPECT_EQ(m_sheet.Banner().IsNull(), c.width == 0) << c.label;
    }
}

TEST_F(BannerPictureTest, AFailedLoadEmptiesThePicture) {
    m_folder.Write(L"a.bmp", TwoColourBmp(8, 8, 0, 0));
    m_sheet.LoadStringTable(m_folder.Write(L"table.xml", Table("a.bmp", "none.png")));
    CPicture picture;
    ASSERT_TRUE(m_sheet.LoadBannerPicture(L"internet_image", picture));
    EXPECT_FALSE(m_sheet.LoadBannerPicture(L"default_image", picture));
    EXPECT_TRUE(picture.IsNull());
    ASSERT_TRUE(m_sheet.LoadBannerPicture(L"internet_image", picture));
    EXPECT_FALSE(m_sheet.LoadBannerPicture(L"absent_name", picture));
    EXPECT_TRUE(picture.IsNull());
}

TEST_F(BannerPictureTest, ShippedDefaultPictureIsShownAtStart) {
    // The shipped table names a refreshed picture that does not exist yet and the shipped default.
    CBiosSheet sheet;
    EXPECT_FALSE(sheet.Banner().IsNull());
    EXPECT_GT(sheet.Banner().GetHeight(), sheet.Banner().GetWidth());
}

TEST(BannerFit, LargestRectangleOfThePicturesAspectCentredInTheFrame) {
    const struct {
        const char* label;
        int width;
        int height;
        RECT frame;
        RECT fit;
    } cases[] = {
        {"same aspect fills the frame", 192, 300, {0, 0, 96, 150}, {0, 0, 96, 150}},
        {"wide picture: bands above and below", 200, 100, {0, 0, 100, 200}, {0, 75, 100, 125}},
        {"tall picture: bands left and right", 100, 400, {0, 0, 200, 200}, {75, 0, 125, 200}},
        {"smaller picture grows to the frame", 2, 1, {0, 0, 300, 300}, {0, 75, 300, 225}},
        {"frame away from the origin", 1, 1, {10, 20, 50, 100}, {10, 40, 50, 80}},
        {"an odd band splits with the extra pixel below", 3, 1, {0, 0, 9, 4}, {0, 0, 9, 3}},
        {"rounded to the nearest pixel", 3, 2, {0, 0, 10, 10}, {0, 1, 10, 8}},
        {"empty picture", 0, 0, {5, 5, 50, 50}, {5, 5, 5, 5}},
        {"empty frame", 10, 10, {5, 5, 5, 50}, {5, 5, 5, 5}},
    };
    for (const auto& c : cases) {
        const RECT fit = FitInside(c.width, c.height, c.frame);
        EXPECT_EQ(fit.left, c.fit.left) << c.label;
        EXPECT_EQ(fit.top, c.fit.top) << c.label;
        EXPECT_EQ(fit.right, c.fit.right) << c.label;
        EXPECT_EQ(fit.bottom, c.fit.bottom) << c.label;
    }
}

// In the tall frame a wide picture keeps its aspect: letter-boxed in the page's background above
// and below, its two halves side by side in the middle; a picture taller than the frame gets the
// bands at its sides.
TEST_F(BannerPictureTest, PaintedInsideTheFrameItsAspectKept) {
    CBiosSheet& sheet = m_sheet;
    m_folder.Write(L"wide.bmp", TwoColourBmp(200, 100, RGB(255, 0, 0), RGB(0, 0, 255)));
    m_folder.Write(L"tall.bmp", TwoColourBmp(60, 600, RGB(255, 0, 0), RGB(0, 0, 255)));
    const COLORREF page = ::GetSysColor(COLOR_3DFACE);
    RECT frame = {};
    struct Probe {
        const char* label;
        int x;  // in 1/100 of the frame's width from the left
        int y;  // in 1/100 of its height from the top
        COLORREF expected;
        COLORREF seen;
    };
    Probe wide[] = {{"above", 50, 2, page, 0},       {"below", 50, 98, page, 0},
                    {"left half", 5, 50, RGB(255, 0, 0), 0}, {"right half", 95, 50, RGB(0, 0, 255), 0}};
    Probe tall[] = {{"left of it", 3, 50, page, 0},  {"right of it", 97, 50, page, 0},
                    {"its left half", 47, 50, RGB(255, 0, 0), 0}, {"its right half", 53, 50, RGB(0, 0, 255), 0}};
    for (auto* probes : {wide, tall}) {
        sheet.LoadStringTable(m_folder.Write(L"table.xml", Table(probes == wide ? "wide.bmp" : "tall.bmp", "")));
        sheet.ChooseBannerPicture();
        RunWizard(sheet, [&](WizardView& view) {
            ::GetClientRect(sheet.m_welcomePage.GetDlgItem(IDC_BANNER), &frame);
            for (int i = 0; i < 4; ++i)
                probes[i].seen = view.WaitForPixel(sheet.m_welcomePage, IDC_BANNER, frame.right * probes[i].x / 100,
                                                   frame.bottom * probes[i].y / 100, probes[i].expected);
            view.PressCancel();
        });
        EXPECT_GT(frame.bottom, frame.right) << "the frame is taller than wide";
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(probes[i].seen, probes[i].expected) << probes[i].label;
    }
}
}  // namespace
