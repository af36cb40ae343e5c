// The desktop's own switch that stops it from starting programs found on inserted media: GNOME's
// org.gnome.desktop.media-handling autorun-never, set through `gsettings`.
#pragma once

namespace tvx {

class DesktopAutorunSwitch {
 public:
  virtual ~DesktopAutorunSwitch() = default;
  // Switches "never start programs from media" on or off. False where the desktop offers no
  // such switch (no GNOME schema, no session bus to keep the setting) or refused the change.
  virtual bool SetNeverAutorun(bool never) = 0;
};

// The switch of the user's GNOME session.
class GnomeAutorunSwitch : public DesktopAutorunSwitch {
 public:
  bool SetNeverAutorun(bool never) override;
};

}  // namespace tvx
