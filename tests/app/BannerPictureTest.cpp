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
std::string Table(const std::string& internetImage, const std::string& defaultImage) {
    std::string xml = "<r>";
    if (!internetImage.empty()) xml += "<string name=\"internet_image\">" + internetImage + "</string>";
    if (!defaultImage.empty()) xml += "<string name=\"default_image\">" + defaultImage + "</string>";
    return xml + "</r>";
}

class BannerPictureTest : public ::testing::Test {
protected:
    RegistrySandbox m_registry;
    TempFolder m_folder;
};

TEST_F(BannerPictureTest, ChoiceOfPicture) {
    const std::string wide = TableValue(m_folder.Write(L"wide.bmp", TwoColourBmp(200, 100, RGB(255, 0, 0), RGB(0, 0, 255))));
    const std::string tall = TableValue(m_folder.Write(L"tall.bmp", TwoColourBmp(30, 60, RGB(0, 255, 0), RGB(0, 0, 0))));
    const std::string text = TableValue(m_folder.Write(L"not-a-picture.png", "this is not a picture"));
    const std::string missing = TableValue(m_folder.File(L"missing.png"));
    const struct {
        const char* label;
        std::string internetImage;
        std::string defaultImage;
        int width;
        int height;
    } cases[] = {
        {"refreshed picture present", wide, tall, 200, 100},
        {"refreshed picture not downloaded yet", missing, tall, 30, 60},
        {"refreshed file is not a picture", text, tall, 30, 60},
        {"no refreshed entry", "", tall, 30, 60},
        {"neither usable", missing, text, 0, 0},
        {"no entries", "", "", 0, 0},
    };
    CBiosSheet sheet;
    for (const auto& c : cases) {
        sheet.LoadStringTable(m_folder.Write(L"table.xml", Table(c.internetImage, c.defaultImage)));
        sheet.ChooseBannerPicture();
        EXPECT_EQ(sheet.m_bannerImage.GetWidth(), c.width) << c.label;
        EXPECT_EQ(sheet.m_bannerImage.GetHeight(), c.height) << c.label;
        EXPECT_EQ(sheet.m_bannerImage.IsNull(), c.width == 0) << c.label;
    }
}

TEST_F(BannerPictureTest, AFailedLoadEmptiesThePicture) {
    CBiosSheet sheet;
    sheet.LoadStringTable(m_folder.Write(
        L"table.xml", Table(TableValue(m_folder.Write(L"a.bmp", TwoColourBmp(8, 8, 0, 0))), TableValue(m_folder.File(L"none.png")))));
    ASSERT_TRUE(sheet.LoadBannerPicture(L"internet_image", sheet.m_bannerImage));
    EXPECT_FALSE(sheet.LoadBannerPicture(L"default_image", sheet.m_bannerImage));
    EXPECT_TRUE(sheet.m_bannerImage.IsNull());
    ASSERT_TRUE(sheet.LoadBannerPicture(L"internet_image", sheet.m_bannerImage));
    EXPECT_FALSE(sheet.LoadBannerPicture(L"absent_name", sheet.m_bannerImage));
    EXPECT_TRUE(sheet.m_bannerImage.IsNull());
}

TEST_F(BannerPictureTest, ShippedDefaultPictureIsShownAtStart) {
    // The shipped table names a refreshed picture that does not exist yet and the shipped default.
    CBiosSheet sheet;
    EXPECT_FALSE(sheet.m_bannerImage.IsNull());
    EXPECT_GT(sheet.m_bannerImage.GetHeight(), sheet.m_bannerImage.GetWidth());
}

// A wide picture in the tall frame is stretched over all of it: the frame's corners show the
// picture's left and right colours.
TEST_F(BannerPictureTest, PaintedStretchedOverTheWholeFrame) {
    CBiosSheet sheet;
    const std::wstring wide = m_folder.Write(L"wide.bmp", TwoColourBmp(200, 100, RGB(255, 0, 0), RGB(0, 0, 255)));
    sheet.LoadStringTable(m_folder.Write(L"table.xml", Table(TableValue(wide), "")));
    sheet.ChooseBannerPicture();
    ASSERT_EQ(sheet.m_bannerImage.GetWidth(), 200);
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
