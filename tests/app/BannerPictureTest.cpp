// The choice of banner picture and its painting over the whole banner frame.
#include <gtest/gtest.h>

#include "app/BiosSheet.h"
#include "resources/resource.h"
#include "support/Pictures.h"
#include "support/RegistrySandbox.h"
#include "support/StringTables.h"
#include "support/TempFolder.h"
#include "support/WizardDriver.h"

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

// A wide picture in the tall frame is stretched over all of it: the frame's corners show the
// picture's left and right colours.
TEST_F(BannerPictureTest, PaintedStretchedOverTheWholeFrame) {
    CBiosSheet& sheet = m_sheet;
    m_folder.Write(L"wide.bmp", TwoColourBmp(200, 100, RGB(255, 0, 0), RGB(0, 0, 255)));
    sheet.LoadStringTable(m_folder.Write(L"table.xml", Table("wide.bmp", "")));
    sheet.ChooseBannerPicture();
    ASSERT_EQ(sheet.Banner().GetWidth(), 200);
    COLORREF corners[4] = {};
    RunWizard(sheet, [&](WizardView& view) {
        corners[0] = view.WaitForPixel(sheet.m_welcomePage, IDC_BANNER, 1, 1, RGB(255, 0, 0));
        corners[1] = view.WaitForPixel(sheet.m_welcomePage, IDC_BANNER, -2, 1, RGB(0, 0, 255));
        corners[2] = view.WaitForPixel(sheet.m_welcomePage, IDC_BANNER, 1, -2, RGB(255, 0, 0));
        corners[3] = view.WaitForPixel(sheet.m_welcomePage, IDC_BANNER, -2, -2, RGB(0, 0, 255));
        RECT r = {};
        ::GetClientRect(sheet.m_welcomePage.GetDlgItem(IDC_BANNER), &r);
        EXPECT_GT(r.bottom, r.right) << "the frame is taller than wide";
        view.PressCancel();
    });
    EXPECT_EQ(corners[0], RGB(255, 0, 0));
    EXPECT_EQ(corners[1], RGB(0, 0, 255));
    EXPECT_EQ(corners[2], RGB(255, 0, 0));
    EXPECT_EQ(corners[3], RGB(0, 0, 255));
}
}  // namespace
