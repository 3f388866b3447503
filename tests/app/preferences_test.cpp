// 首选项: the dialog stores the choices, and the extraction and creation sheets and the delete
// command start from them.
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QSpinBox>
#include <QTableView>

#include "create_sheet.h"
#include "extract_sheet.h"
#include "preferences.h"
#include "window_support.h"

using namespace support;

// Each test starts with default preferences saved and a window opened by init, which cleanup
// closes afterwards.
class PreferencesTest : public QObject {
  Q_OBJECT
  QTemporaryDir dir;
  std::unique_ptr<MainController> c;

 private slots:
  void initTestCase() { isolateSettings(dir.path(), "preferences"); }
  void init() {
    // Saving a default-constructed Preferences wipes whatever an earlier test stored, so each test
    // starts from defaults; dialogStoresTheChoices depends on this when it expects charset "auto"
    // without ever setting it.
    Preferences().save();
    c = openWindow();
  }
  void cleanup() { closeWindow(c); }

  void dialogStoresTheChoices() {
    // A QPointer is used because the dialog is shown twice. The second show reassigns it.
    QPointer<QDialog> dialog = PreferencesDialog::show(c->win);
    dialog->findChild<QLineEdit*>("extractFolder")->setText(dir.filePath("out"));
    dialog->findChild<QCheckBox*>("openAfterExtract")->setChecked(false);
    auto* policy = dialog->findChild<QComboBox*>("policy");
    // Items are picked by their data with findData, not by their visible label, so the test does
    // not depend on the translated texts.
    policy->setCurrentIndex(policy->findData("skip"));
    auto* format = dialog->findChild<QComboBox*>("format");
    format->setCurrentIndex(format->findData("7z"));
    dialog->findChild<QSpinBox*>("level")->setValue(9);
    dialog->findChild<QCheckBox*>("confirmDelete")->setChecked(false);
    // Accepting is the step that stores the choices. Preferences::load below reads back what was
    // stored.
    dialog->accept();
    const Preferences p = Preferences::load();
    QCOMPARE(p.extractFolder, dir.filePath("out"));
    QVERIFY(!p.openAfterExtract);
    QCOMPARE(p.policy, QString("skip"));
    QCOMPARE(p.format, QString("7z"));
    QCOMPARE(p.level, 9);
    // The dialog never touched the charset, so it keeps the default that init saved.
    QCOMPARE(p.charset, QString("auto"));
    QVERIFY(!p.confirmDelete);
    // Cancelling keeps what was stored.
    dialog = PreferencesDialog::show(c->win);
    dialog->findChild<QSpinBox*>("level")->setValue(1);
    // Rejecting throws away the 1, so load still returns the 9 stored by the earlier accept.
    dialog->reject();
    QCOMPARE(Preferences::load().level, 9);
  }

  void sheetsStartFromThem() {
    Preferences p;
    p.extractFolder = dir.filePath("out");
    p.openAfterExtract = false;
    p.policy = "rename";
    p.format = "7z";
    p.level = 9;
    // Saved before either sheet is presented, because the sheets start from the stored values.
    p.save();
    Archive a;
    a.path = dir.filePath("in/photos.zip");
    auto listing = std::make_shared<Listing>();
    listing->entries = {Entry{}, Entry{}};
    listing->entries[0].path = "a.jpg";
    listing->entries[1].path = "b.jpg";
    a.listing = listing;
    auto* extract = ExtractSheet::present(a, c->win, {}, [](auto) {});
    // The destination is the extract folder plus the archive's base name: "in/photos.zip" with
    // extractFolder ".../out" gives ".../out/photos".
    QCOMPARE(extract->destField->text(), dir.filePath("out/photos"));
    QCOMPARE(extract->policyPopup->currentText(), QString("保留两者（重命名）"));
    QVERIFY(!extract->openAfterCheck->isChecked());
    // finish(false) closes the sheet without confirming, so the create sheet can be presented
    // next.
    extract->finish(false);
    auto* create = CreateSheet::present(c->win, dir.path(), [](auto) {});
    // Format "7z" names the default output 压缩包.7z, placed in the folder handed to present.
    QCOMPARE(create->outField->text(), dir.filePath("压缩包.7z"));
    QCOMPARE(create->level(), 9);
    QCOMPARE(create->levelLabel->text(), QString("9（最高）"));
    create->finish(false);
  }

  void deleteWithoutQuestion() {
    Preferences p;
    p.confirmDelete = false;
    p.save();
    fake::set("list", listing({"a.txt", "b.txt"}));
    const QString path = dir.filePath("d.zip");
    // An empty file only needs to exist; its listing comes from the fake engine.
    QFile(path).open(QIODevice::WriteOnly);
    QVERIFY(open(*c, path));
    bool asked = false;
    // The prompt would return true, so the delete would go ahead even if asked; only the flag
    // shows whether the question was put.
    c->deletePrompt = [&](const QString&, const QString&) { return asked = true; };
    fake::set("update", R"({"ok":true,"files":0,"bytes":0,"warnings":[]})");
    tableOf(*c)->selectRow(0);
    c->deleteSelected();
    QVERIFY(settle(*c));
    QVERIFY(!asked);
    const QList<QByteArray> sent = fake::requests();
    // Row 0 is entry index 0, so the update request must carry "delete":[0].
    QVERIFY(std::any_of(sent.begin(), sent.end(), [](const QByteArray& r) { return r.contains("\"delete\":[0]"); }));
  }
};

QTEST_MAIN(PreferencesTest)
#include "preferences_test.moc"
