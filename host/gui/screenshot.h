#pragma once
// Pictures of the screens, made by the program itself: opens the export screen through the module's
// menu entry, fills tax, company and registration from the first row of their pick lists, and saves
// the export screen, the parameters screen opened from it, or the books' pick list, as a PNG file; or
// the main window with the batch window, its list of the first tax's companies.

#include <string>

namespace dimesc::gui {

class MainWindow;
class QtServices;

enum class ScreenshotOf { ExportScreen, ParamsScreen, PickList, BatchWindow };

// Returns the exit status: 0 when the file was written (its full path then goes to standard output); 2 (with
// the reason on standard error) when the screen did not open or the file could not be written.
int saveScreenshot(MainWindow& window, QtServices& services, ScreenshotOf screen, const std::string& file);

} // namespace dimesc::gui
