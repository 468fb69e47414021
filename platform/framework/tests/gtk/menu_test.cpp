// Accelerator texts of menu items, as GTK takes them.
#include "backend.h"
#include "harness.h"

namespace vtl::fw::testing_gtk {
namespace {

// Runs each accelerator text through gtk::gtk_accelerator and compares the outcome with the string
// GTK takes, or expects an error where the table holds null.
TEST(FrameworkGtkMenu, Accelerators) {
  struct Case {
    const char* text;
    const char* gtk;  // null: refused
  } cases[] = {
      {"CmdOrCtrl+,", "<Control>comma"},
      {"CmdOrCtrl+Shift+R", "<Control><Shift>r"},
      {"CommandOrControl+Q", "<Control>q"},
      {"Ctrl+Alt+F11", "<Control><Alt>F11"},
      {"CmdOrCtrl++", "<Control>plus"},
      {"CmdOrCtrl+=", "<Control>equal"},
      {"Super+Escape", "<Super>Escape"},
      {"F5", "F5"},
      {"CmdOrCtrl+", nullptr},
      {"Hyper+K", nullptr},
      {"CmdOrCtrl+Banana", nullptr},
  };
  for (const Case& c : cases) {
    auto got = gtk::gtk_accelerator(c.text);
    if (c.gtk) {
      EXPECT_TRUE(got.ok()) << c.text << ": " << (got.ok() ? "" : got.error());
      // The value is read only when there is one, so a failed case is reported above and the loop
      // still reaches the cases after it.
      if (got.ok()) {
        EXPECT_EQ(*got, c.gtk) << c.text;
      }
    } else {
      EXPECT_FALSE(got.ok()) << c.text;
    }
  }
}

}  // namespace
}  // namespace vtl::fw::testing_gtk
