// The arrival choice window: what to do with a drive on which malware was found (clean it, open
// it, or both), with the stored choice selected and a box that stops the question from being
// asked again. The core stores what was chosen.
#pragma once

#include <QDialog>

#include "base/ui.h"

class QButtonGroup;
class QCheckBox;

class TfrmSelChoice : public QDialog {
  Q_OBJECT

 public:
  // `preselected` is the stored arrival action (1 to 3); anything else selects the third.
  explicit TfrmSelChoice(int preselected, QWidget* parent = nullptr);

  // The selected action (1 to 3).
  int SelectedAction() const;
  // What the window answered once closed: the selected action and the box, or cancel (4) when
  // it was closed any other way than with OK.
  tvx::ArrivalChoice Answer() const;

  static tvx::ArrivalChoice Ask(QWidget* parent, int preselected);

 private:
  QButtonGroup* choices_;
  QCheckBox* dont_ask_again_;
};
