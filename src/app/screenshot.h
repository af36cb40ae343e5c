// Pictures of the program for its documentation: with TORNAVEX_SCREENSHOT=WHAT:FILE.png the
// program shows WHAT (pageN, report, a window, traymenu, popup, scan), saves a picture of it,
// saves any dialog that opens meanwhile as FILE-dialogN.png (and closes it), and ends.
#pragma once

namespace tvx {

class TMainForm;

void ScheduleScreenshotFromEnvironment(TMainForm& form);

}  // namespace tvx
