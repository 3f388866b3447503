/*
 * Turns file-manager arguments into a ShellCommand and runs it with a small progress window in
 * place of the main window. Runner owns that window, an OperationRunner and a private QEventLoop;
 * run() starts the work, blocks in the loop, and returns the status that finish stored. Extraction
 * is a chain: extractNext lists one archive, works out its destination, asks about clashes when
 * there are any, and extract runs it and on success calls extractNext for the following archive,
 * so the first failure or cancel ends the whole command. Runner also answers the runner's password
 * and clash questions, placing them over the progress window.
 */
#include "file_manager_mode.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "archive_session.h"
#include "background_work.h"
#include "create_sheet.h"
#include "extract_sheet.h"
#include "json_read.h"
#include "main_controller.h"
#include "progress_text.h"
#include "ui_helpers.h"
#include "vx_bridge.h"
#include "widgets.h"

// The first argument picks the command, and any other first argument returns nothing without an
// error, meaning the window opens. Paths are made absolute against the working directory:
// ["--extract-to", "out", "a.zip"] gives dir <cwd>/out and files [<cwd>/a.zip]. A command left
// with no files, including "--extract-to out" alone, sets error and returns nothing.
std::optional<ShellCommand> parseShellCommand(const QStringList& arguments, QString* error) {
  if (arguments.isEmpty()) return std::nullopt;
  const QString first = arguments.first();
  ShellCommand command;
  QStringList rest = arguments.mid(1);
  if (first == u"--extract-here") {
    command.kind = ShellCommand::Kind::extractHere;
  } else if (first == u"--extract-to") {
    command.kind = ShellCommand::Kind::extractTo;
    if (rest.isEmpty()) {
      if (error) *error = QStringLiteral("--extract-to 需要目标文件夹");
      return std::nullopt;
    }
    command.dir = QFileInfo(rest.takeFirst()).absoluteFilePath();
  } else if (first == u"--extract-choose") {
    // It shares extractTo's kind; chooseDir makes run fill in dir before anything else happens.
    command.kind = ShellCommand::Kind::extractTo;
    command.chooseDir = true;
  } else if (first == u"--compress") {
    command.kind = ShellCommand::Kind::compress;
  } else {
    return std::nullopt;
  }
  for (const QString& file : rest) command.files << QFileInfo(file).absoluteFilePath();
  if (command.files.isEmpty()) {
    if (error) *error = first + QStringLiteral(" 需要至少一个文件");
    return std::nullopt;
  }
  return command;
}

namespace {

// The small window: what runs, a bar with speed and time left, and a cancel button.
class ProgressWindow : public QDialog {
 public:
  // The bar starts with range 0..0, which Qt draws as busy, until a reading with a real fraction
  // arrives.
  ProgressWindow() {
    setObjectName(QStringLiteral("shellProgress"));
    setWindowTitle(QStringLiteral("vellox"));
    setMinimumWidth(420);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 16, 18, 14);
    title = new QLabel;
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    layout->addWidget(title);
    bar = new QProgressBar;
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    layout->addWidget(bar);
    line = new ElidedLabel;
    line->setFont(vxSmall());
    layout->addWidget(line);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancel = new QPushButton(QStringLiteral("取消"));
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    // The button is disabled after its first press, so onCancel runs at most once and the window
    // keeps saying it is cancelling until the operation ends.
    connect(cancel, &QPushButton::clicked, this, [this] {
      if (onCancel) onCancel();
      line->setFullText(QStringLiteral("正在取消…"));
      cancel->setEnabled(false);
    });
  }
  // Once cancel is disabled its click() does nothing, so Escape can no longer close the window
  // while cancelling.
  void reject() override { cancel->click(); }  // Escape and the close button cancel

  QLabel* title;
  QProgressBar* bar;
  ElidedLabel* line;
  QPushButton* cancel;
  std::function<void()> onCancel;
};

class Runner : public QObject, public Queries {
 public:
  explicit Runner(const ShellCommand& c) : command(c), operations(this) {
    // The window's cancel reaches the current operation through the runner; the window does not
    // close itself.
    window.onCancel = [this] { operations.cancel(); };
    // Each new operation (listing, then extracting) puts the bar back into its busy state.
    connect(&operations, &OperationRunner::started, this, [this](const QString& title, bool) {
      window.title->setText(title);
      window.bar->setRange(0, 0);
    });
    connect(&operations, &OperationRunner::progressed, this, [this](const ProgressReading& reading) {
      // A negative fraction means none was measured, and the bar and line keep their state.
      if (reading.hundredths < 0) return;
      window.bar->setRange(0, 100);
      // hundredths is in hundredths of a percent and the division truncates: 4250 shows as 42.
      window.bar->setValue(reading.hundredths / 100);
      QString text = reading.line;
      if (!reading.current.isEmpty()) text += QStringLiteral("  ·  ") + reading.current;
      window.line->setFullText(text);
    });
  }

  std::optional<QString> askPassword(const QString& archivePath, bool wrong) override {
    return UI::askPassword(&window, archivePath, wrong);
  }
  // Clash questions from the runner use the same three-way box as the main window, parented to the
  // progress window.
  void askOverwrite(const QString& message, const QString& names, const QString& overwriteWord,
                    std::function<void(std::optional<QString>)> answer) override {
    MainController::askClash(&window, message, names, overwriteWord, std::move(answer));
  }

  // Choosing a folder happens before the window shows, starting in the first file's folder;
  // cancelling it returns 2 with nothing run.
  int run() {
    if (command.chooseDir) {
      const QString dir = QFileDialog::getExistingDirectory(nullptr, QStringLiteral("解压到…"),
                                                            QFileInfo(command.files.first()).absolutePath());
      if (dir.isEmpty()) return 2;
      command.dir = dir;
    }
    window.show();
    if (command.kind == ShellCommand::Kind::compress)
      compress();
    else
      QTimer::singleShot(0, this, [this] { extractNext(); });
    loop.exec();
    window.hide();
    return status;
  }

 private:
  // Recording the code and quitting the loop is how every path ends; run then hides the window and
  // returns status.
  void finish(int code) {
    status = code;
    loop.quit();
  }

  // The progress window is hidden first so the alert, which has no parent, does not sit beneath
  // it.
  void fail(const QString& title, const QString& message) {
    window.hide();
    UI::alert(title, message, nullptr);
    finish(1);
  }

  // next moves past each archive before its work starts, so running out of files is the success
  // exit.
  void extractNext() {
    if (next >= command.files.size()) {
      finish(0);
      return;
    }
    const QString path = command.files[next++];
    auto listed = std::make_shared<Listed>();
    // Both are shared so the finished callback sees the listing and any password typed during it;
    // that password then goes into target, so extraction need not ask again.
    auto typed = std::make_shared<std::optional<QString>>();
    Operation op;
    op.title = QStringLiteral("正在读取 ") + QFileInfo(path).fileName();
    op.archivePath = path;
    // Reading the listing cannot be cancelled; only extraction can.
    op.cancellable = false;
    op.work = [path, listed](const std::optional<QString>& password) {
      *listed = listArchive(path, password, QStringLiteral("auto"));
      return listed->answer;
    };
    op.passwordTyped = [typed](const QString& password) { *typed = password; };
    op.finished = [this, path, listed, typed](const QJsonObject& answer, Outcome outcome) {
      // A listing that ran but produced no listing counts as failure as well.
      if (outcome != Outcome::done || !listed->listing) {
        fail(QStringLiteral("无法打开压缩包"), J::str(answer, "message", QStringLiteral("未知错误")));
        return;
      }
      Archive target;
      target.path = path;
      target.listing = listed->listing;
      target.password = *typed;
      // One top-level folder or a lone file goes in place, anything else into a folder named
      // after the archive, next to it or in the chosen folder.
      Archive placed = target;
      // For extract-to the archive is treated as if it lay in the chosen folder, so
      // hereDestination decides relative to it: /dl/a.zip with dir /out becomes /out/a.zip.
      if (command.kind == ShellCommand::Kind::extractTo)
        placed.path = QDir(command.dir).filePath(QFileInfo(path).fileName());
      const QString dest = ExtractSheet::hereDestination(placed);
      // Clashes are counted for every entry of the real archive at the destination that was worked
      // out.
      const QStringList clashes = MainController::clashesAt(target, std::nullopt, dest);
      if (clashes.isEmpty()) {
        extract(target, dest, QStringLiteral("rename"));
        return;
      }
      const auto [message, names] = MainController::clashTexts(clashes);
      askOverwrite(message, names, QStringLiteral("覆盖"), [this, target, dest](std::optional<QString> policy) {
        if (!policy) {
          // Cancelling the clash question ends the command with 2, leaving any further archives
          // alone.
          finish(2);
          return;
        }
        extract(target, dest, *policy);
      });
    };
    operations.start(std::move(op));
  }

  void extract(const Archive& target, const QString& dest, const QString& policy) {
    // The folder record is taken before mkpath, so folders mkpath creates are among those removed
    // on failure or cancel.
    const UI::NewFolders made(dest);
    if (!QDir().mkpath(dest)) {
      fail(QStringLiteral("解压失败"), QStringLiteral("无法创建文件夹：") + dest);
      return;
    }
    Operation op;
    op.title = QStringLiteral("正在解压 ") + QFileInfo(target.path).fileName();
    op.archivePath = target.path;
    op.password = target.password;
    op.work = [path = target.path, dest, policy](const std::optional<QString>& password) {
      return Vx::extract(path, dest, std::nullopt, password, QStringLiteral("auto"), policy);
    };
    op.finished = [this, made](const QJsonObject& answer, Outcome outcome) {
      // A run that fails or is cancelled takes back the folders it made and left empty.
      if (outcome != Outcome::done) made.takeBackEmpty();
      // Success goes on to the next archive; only the last one reaches finish(0) through
      // extractNext.
      if (outcome == Outcome::done)
        extractNext();
      else if (outcome == Outcome::cancelled)
        finish(2);
      else
        fail(QStringLiteral("解压失败"), J::str(answer, "message", QStringLiteral("未知错误")));
    };
    operations.start(std::move(op));
  }

  // The progress window stays hidden while the creation sheet is up and comes back only once
  // options are confirmed; the sheet's default folder is the first file's folder.
  void compress() {
    window.hide();
    const QString folder = QFileInfo(command.files.first()).absolutePath();
    CreateSheet* sheet = CreateSheet::present(nullptr, folder, [this](std::optional<CreateSheet::Options> options) {
      if (!options) {
        finish(2);
        return;
      }
      const CreateSheet::Options o = *options;
      window.show();
      Operation op;
      op.title = QStringLiteral("正在压缩 ") + QFileInfo(o.dest).fileName();
      // The password argument is ignored, since the sheet's options already carry one.
      op.work = [o](const std::optional<QString>&) {
        return Vx::create(o.dest, o.sources, o.format, o.level, o.password, o.volume, o.charset, o.encryptNames);
      };
      op.finished = [this, o](const QJsonObject& answer, Outcome outcome) {
        if (outcome == Outcome::done) {
          const QStringList outputs = J::strings(answer, "outputs");
          // The first reported output is revealed, or the planned destination when none is
          // reported.
          if (o.reveal) UI::showOrSay(outputs.isEmpty() ? o.dest : outputs.first(), true, nullptr);
          finish(0);
        } else if (outcome == Outcome::cancelled) {
          finish(2);
        } else {
          fail(QStringLiteral("压缩失败"), J::str(answer, "message", QStringLiteral("未知错误")));
        }
      };
      operations.start(std::move(op));
    });
    // The sources are set on the sheet after it is presented.
    sheet->setSources(command.files);
  }

  ShellCommand command;
  ProgressWindow window;
  OperationRunner operations;
  QEventLoop loop;
  // Index into command.files of the next archive to extract.
  qsizetype next = 0;
  // Starts as failure; finish overwrites it on every path that quits the loop.
  int status = 1;
};

}  // namespace

// The runner lives on the stack; run blocks in its own event loop until the command ends.
int runShellCommand(const ShellCommand& command) {
  Runner runner(command);
  return runner.run();
}
