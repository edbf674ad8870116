// Above 125 % the pages paint the default banner from its picture at twice the size, when it is
// beside the small one; at 100 % and wherever that file is missing or unusable, from the small one.
#include <gtest/gtest.h>

#include "platform/DeviceContext.h"
#include "resources/resource.h"
#include "support/DisplayScale.h"
#include "support/Pictures.h"
#include "support/RegistrySandbox.h"
#include "support/StringTables.h"
#include "support/TempFolder.h"
#include "support/WizardDriver.h"
#include "wizard/sheet/BiosSheet.h"

namespace {
constexpr COLORREF kSmall = RGB(255, 0, 0);
constexpr COLORREF kDoubleSize = RGB(0, 160, 0);
constexpr COLORREF kRefreshed = RGB(0, 0, 255);

// At the display's scale, or in a run at a scale of the test's asking: the colour in the middle
// of the welcome page's banner.
TEST(SharpBanner, PaintedFromThePictureOfTheScale) {
    if (AskedDpi() != 0) {
        ASSERT_EQ(ScreenDotsPerInch(), AskedDpi()) << "the scale asked for is not the display's";
    }
    const bool sharp = ScreenDotsPerInch() > 120;
    const struct {
        const char* label;
        const char* doubleSize;  // the bytes of banner-2x.bmp (none when null)
        bool refreshed;          // a refreshed picture beside them
        COLORREF seen;
    } cases[] = {
        {"both sizes", "bmp", false, sharp ? kDoubleSize : kSmall},
        {"no double-size file", nullptr, false, kSmall},
        {"a double-size file that is no picture", "not a picture", false, kSmall},
        {"a refreshed picture comes first", "bmp", true, kRefreshed},
    };
    RegistrySandbox registry;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempFolder folder;
        folder.Write(L"banner.bmp", TwoColourBmp(20, 30, kSmall, kSmall));
        if (c.doubleSize != nullptr)
            folder.Write(L"banner-2x.bmp", std::string(c.doubleSize) == "bmp" ? TwoColourBmp(40, 60, kDoubleSize, kDoubleSize)
                                                                              : std::string(c.doubleSize));
        if (c.refreshed) folder.Write(L"online.bmp", TwoColourBmp(20, 30, kRefreshed, kRefreshed));
        CBiosSheet sheet;
        sheet.Run().settings.programFolder = folder.Path();
        sheet.LoadStringTable(folder.Write(L"table.xml", "<r><string name=\"internet_image\">\"online.bmp\"</string>"
                                                         "<string name=\"default_image\">\"banner.bmp\"</string></r>"));
        sheet.ChooseBannerPicture();
        COLORREF seen = 0;
        RunWizard(sheet, [&](WizardView& view) {
            RECT frame = {};
            ::GetClientRect(sheet.m_welcomePage.GetDlgItem(IDC_BANNER), &frame);
            seen = view.WaitForPixel(sheet.m_welcomePage, IDC_BANNER, frame.right / 2, frame.bottom / 2, c.seen);
            view.PressCancel();
        });
        EXPECT_EQ(seen, c.seen);
    }
}

// The same in runs of this program at 100, 150 and 200 %.
TEST(SharpBanner, PaintedFromThePictureOfEachScale) {
    ExpectPassesAtEachScale("SharpBanner.PaintedFromThePictureOfTheScale");
}
}  // namespace
