#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>

#include "app/app_icon.h"
#include "config/language.h"

// What the build puts into the program folder for the desktop: the icons, the help page each
// language names, and the desktop entry.
class DesktopFilesTest : public QObject {
  Q_OBJECT

 private slots:
  void AppIconHasEverySize() {
    const QIcon icon = AppIcon(QStringLiteral(TVX_BIN_DIR));
    QVERIFY(!icon.isNull());
    for (int size : {16, 32, 48, 64, 128, 256}) {
      QVERIFY2(icon.availableSizes().contains(QSize(size, size)),
               qPrintable(QString::number(size)));
    }
    // A folder without our icons falls back to the desktop theme.
    QTemporaryDir empty;
    QCOMPARE(AppIcon(empty.path()).name(),
             QIcon::fromTheme(QStringLiteral("security-high")).name());
  }

  // Message 71 of every language file names a help page that is in the program folder.
  void EveryLanguageNamesAnInstalledHelpPage() {
    for (const char* language : {"ENGLISH", "CHINESE_SIMPLIFIED"}) {
      const std::string file = std::string(TVX_BIN_DIR) + "/Lang/" + language + ".ini";
      const std::map<int, std::string> messages = tvx::ReadMessageTable(file);
      QVERIFY2(messages.count(71) == 1, language);
      const QString help =
          QStringLiteral(TVX_BIN_DIR "/") + QString::fromStdString(messages.at(71));
      QFile page(help);
      QVERIFY2(page.open(QIODevice::ReadOnly), qPrintable(help));
      const QByteArray html = page.readAll();
      QVERIFY(html.contains("<meta charset=\"utf-8\">"));
      QVERIFY(html.contains("tvx"));
    }
  }

  void DesktopEntryStartsTheProgram() {
    QFile file(QStringLiteral(TVX_BIN_DIR "/tornavex.desktop"));
    QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
    QMap<QString, QString> keys;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    QCOMPARE(lines.value(0), QStringLiteral("[Desktop Entry]"));
    for (const QString& line : lines) {
      const qsizetype equals = line.indexOf(QLatin1Char('='));
      if (equals > 0) keys.insert(line.left(equals), line.mid(equals + 1));
    }
    QCOMPARE(keys.value(QStringLiteral("Exec")), QStringLiteral("tornavex"));
    QCOMPARE(keys.value(QStringLiteral("Icon")), QStringLiteral("tornavex"));
    QCOMPARE(keys.value(QStringLiteral("Type")), QStringLiteral("Application"));
    QCOMPARE(keys.value(QStringLiteral("Categories")), QStringLiteral("System;Security;"));
    for (const char* key : {"Name[zh_CN]", "GenericName[zh_CN]", "Comment[zh_CN]", "Comment[en]"}) {
      QVERIFY2(!keys.value(QString::fromLatin1(key)).isEmpty(), key);
    }
  }
};

QTEST_MAIN(DesktopFilesTest)
#include "desktop_files_test.moc"
