// The masked password box: a caption, a prompt and one masked line; OK hands back the text.
#pragma once

#include <QDialog>
#include <optional>
#include <string>

class QLineEdit;

class PasswordBoxDialog : public QDialog {
  Q_OBJECT

 public:
  PasswordBoxDialog(const QString& caption, const QString& prompt, const QString& text,
                    QWidget* parent = nullptr);

  QString Text() const;

  // The edited text on OK; nullopt on Cancel, Escape or close.
  static std::optional<std::string> Ask(QWidget* parent, const QString& caption,
                                        const QString& prompt, const QString& text = {});

 private:
  QLineEdit* edit_;
};
