/*
 * Builds the sheet for making a new archive and turns its fields into Options. present() creates
 * the controls, wires format, level and password changes, then runs formatChanged and
 * passwordChanged so the first state matches the preselected format. formatChanged rewrites the
 * output extension, clears or enables the password and volume controls, and ends in
 * passwordChanged, which decides whether hiding names applies. confirm checks sources, output path
 * and volume size before passing Options to the completion; dismissing without OK reports nullopt
 * instead.
 */
#include "create_sheet.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QPushButton>
#include <QSlider>
#include <QHBoxLayout>
#include <algorithm>

#include "preferences.h"
#include "sources_chooser.h"
#include "ui_helpers.h"
#include "widgets.h"

// Order matters: the first entry is the fallback when the saved format is unknown, and
// passwordChanged finds 7z at index 1.
const QList<CreateSheet::Format>& CreateSheet::formats() {
  static const QList<Format> list{{"ZIP（最通用）", "zip", ".zip"},
                                  {"7Z（压缩率更高）", "7z", ".7z"},
                                  {"TAR.GZ（Linux 常用）", "tar.gz", ".tar.gz"},
                                  {"TAR.XZ（压缩率高）", "tar.xz", ".tar.xz"},
                                  {"TAR.ZST（又快又好）", "tar.zst", ".tar.zst"},
                                  {"TAR.BZ2", "tar.bz2", ".tar.bz2"},
                                  {"TAR.LZ4（最快）", "tar.lz4", ".tar.lz4"},
                                  {"TAR（不压缩）", "tar", ".tar"},
                                  {"GZ（单个文件）", "gz", ".gz"},
                                  {"XZ（单个文件）", "xz", ".xz"},
                                  {"ZST（单个文件）", "zst", ".zst"},
                                  {"BZ2（单个文件）", "bz2", ".bz2"},
                                  {"LZ4（单个文件）", "lz4", ".lz4"}};
  return list;
}

namespace {

// The formats' extensions, longest first, so ".tar.gz" is taken whole before ".gz" could be.
const QStringList& knownSuffixes() {
  static const QStringList list = [] {
    QStringList out;
    for (const CreateSheet::Format& f : CreateSheet::formats()) out << QString::fromUtf8(f.extension);
    // stable_sort keeps suffixes of equal length in table order.
    std::stable_sort(out.begin(), out.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
    return out;
  }();
  return list;
}

}  // namespace

const QList<std::pair<QString, std::optional<qint64>>>& CreateSheet::volumes() {
  // Presets count a megabyte as 1024 × 1024 bytes; nullopt means no splitting.
  static const QList<std::pair<QString, std::optional<qint64>>> list{
      {QStringLiteral("不分卷"), std::nullopt},          {QStringLiteral("10 MB"), qint64(10485760)},
      {QStringLiteral("100 MB"), qint64(104857600)},      {QStringLiteral("700 MB"), qint64(734003200)},
      {QStringLiteral("1 GB"), qint64(1073741824)},       {QStringLiteral("4 GB"), qint64(4294967296)}};
  return list;
}

// Levels 0–2, 3–5, 6–7 and 8 or more get one word each; level() yields 0–9 from the slider.
QString CreateSheet::levelWord(int level) {
  if (level <= 2) return QStringLiteral("最快");
  if (level <= 5) return QStringLiteral("均衡");
  if (level <= 7) return QStringLiteral("高压缩");
  return QStringLiteral("最高");
}

QString CreateSheet::sourcesSummary(const QStringList& sources) {
  QStringList names;
  // Shows at most three file names; with four or more the total is appended, so five sources show
  // three names and the count 5.
  for (const QString& s : sources.mid(0, 3)) names << QFileInfo(s).fileName();
  QString text = names.join(QStringLiteral("、"));
  if (sources.size() >= 4) text += QStringLiteral(" 等 %1 项").arg(sources.size());
  return text;
}

QString CreateSheet::switchExtension(QString path, const QString& extension) {
  // Each suffix is tested on the already shortened path, so a.tar.gz loses .tar.gz and nothing
  // else matches what is left: switching to .zip gives a.zip. A path with no known suffix just
  // gets the extension added.
  for (const QString& suffix : knownSuffixes())
    if (path.endsWith(suffix)) path.chop(suffix.size());
  return path + extension;
}

QString CreateSheet::unusedOutput(const QString& path) {
  // A dangling symlink counts as taken too, since exists follows the link.
  if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink()) return path;
  QString extension;
  for (const QString& suffix : knownSuffixes())
    if (path.endsWith(suffix)) {
      extension = suffix;
      break;
    }
  // Numbering goes before the archive suffix: a taken a.tar.gz tries "a 2.tar.gz", "a 3.tar.gz"
  // and so on; a path with no known suffix is numbered at its end.
  const QString stem = path.chopped(extension.size());
  for (int n = 2;; ++n) {
    const QString candidate = QStringLiteral("%1 %2%3").arg(stem).arg(n).arg(extension);
    if (!QFileInfo::exists(candidate) && !QFileInfo(candidate).isSymLink()) return candidate;
  }
}

// Three outcomes: nullopt means the text is not a size, an inner nullopt means no splitting,
// otherwise the byte count.
std::optional<std::optional<qint64>> CreateSheet::volumeSize(const QString& text) {
  const QString typed = text.trimmed();
  for (const auto& v : volumes())
    if (typed == v.first) return v.second;
  // Accepts a number with optional decimals, optional spaces, an optional k, m or g and an
  // optional b, in any case.
  static const QRegularExpression size(QStringLiteral("^(\\d+(?:\\.\\d+)?)\\s*([kmg]?)(b?)$"),
                                       QRegularExpression::CaseInsensitiveOption);
  const QRegularExpressionMatch m = size.match(typed);
  if (!m.hasMatch()) return std::nullopt;
  const QString unit = m.captured(2).toLower();
  // "100 B" is bytes; a number alone means megabytes, as the presets are counted.
  double factor = 1024.0 * 1024.0;
  if (unit == u"k") factor = 1024.0;
  else if (unit == u"g") factor = 1024.0 * 1024.0 * 1024.0;
  else if (unit.isEmpty() && !m.captured(3).isEmpty()) factor = 1.0;
  const double bytes = m.captured(1).toDouble() * factor;
  // Sizes under one byte, or too large for qint64, are refused; a fraction of a byte is cut off by
  // the conversion.
  if (bytes < 1.0 || bytes > 9.0e18) return std::nullopt;
  return std::optional<qint64>(qint64(bytes));
}

CreateSheet::CreateSheet(const QString& dir)
    : FormSheet(QStringLiteral("新建压缩包"), QStringLiteral("选择要打包的文件或文件夹，输出为单个压缩包"), 470,
                QStringLiteral("开始压缩")),
      defaultDir(dir) {}

CreateSheet* CreateSheet::present(QWidget* window, const QString& defaultDir, Completion completion) {
  auto* sheet = new CreateSheet(defaultDir);
  sheet->pending = std::move(completion);
  sheet->srcField = Controls::pathField(QStringLiteral("尚未选择"), false);
  sheet->outField = Controls::pathField(QDir(defaultDir).filePath(QStringLiteral("压缩包.zip")), true);
  sheet->outField->setObjectName(QStringLiteral("outField"));
  const Preferences preferences = Preferences::load();
  QStringList labels;
  QString format;
  for (const Format& f : formats()) {
    labels << QString::fromUtf8(f.label);
    if (preferences.format == QLatin1String(f.value)) format = labels.last();
  }
  // The saved format's label is preselected; an unknown value leaves the first label.
  sheet->formatPopup = Controls::popup(labels, format.isEmpty() ? labels.first() : format);
  sheet->levelSlider = new QSlider(Qt::Horizontal);
  // The slider runs 0–90, ten steps per level, so the saved level is scaled up here and level()
  // divides by ten.
  sheet->levelSlider->setRange(0, 90);
  sheet->levelSlider->setValue(preferences.level * 10);
  sheet->levelSlider->setFixedWidth(200);
  // levelChanged() below replaces this text with the saved level.
  sheet->levelLabel = new QLabel(QStringLiteral("5（均衡）"));
  sheet->levelLabel->setFont(vxSmall());
  sheet->passwordField = new QLineEdit;
  sheet->passwordField->setEchoMode(QLineEdit::Password);
  sheet->passwordField->setPlaceholderText(QStringLiteral("留空表示不加密"));
  QStringList volumeLabels;
  for (const auto& v : volumes()) volumeLabels << v.first;
  sheet->volumePopup = Controls::popup(volumeLabels, volumeLabels.first());
  sheet->volumePopup->setEditable(true);
  sheet->volumePopup->setInsertPolicy(QComboBox::NoInsert);
  sheet->volumePopup->lineEdit()->setPlaceholderText(QStringLiteral("例如 250 MB、1.5 GB"));
  sheet->volumePopup->setToolTip(QStringLiteral("可选预设，也可输入任意大小，例如 250 MB、1.5 GB"));
  sheet->encryptNamesCheck = Controls::check(QStringLiteral("加密文件名"), false);
  sheet->encryptNamesCheck->setObjectName(QStringLiteral("encryptNames"));
  // Starts disabled; passwordChanged enables it only for 7z with a password.
  sheet->encryptNamesCheck->setEnabled(false);
  sheet->charsetPopup = Controls::charsetPopup(QStringLiteral("utf8"));
  sheet->revealCheck = Controls::check(QStringLiteral("完成后在文件管理器中显示"), true);

  sheet->onOK = [sheet] { sheet->confirm(); };
  connect(sheet->formatPopup, &QComboBox::currentIndexChanged, sheet, &CreateSheet::formatChanged);
  connect(sheet->levelSlider, &QSlider::valueChanged, sheet, &CreateSheet::levelChanged);
  sheet->levelChanged();
  connect(sheet->passwordField, &QLineEdit::textChanged, sheet, &CreateSheet::passwordChanged);
  QPushButton* choose = Controls::smallButton(QStringLiteral("选择…"));
  connect(choose, &QPushButton::clicked, sheet, &CreateSheet::pickSources);
  QPushButton* browse = Controls::smallButton(QStringLiteral("浏览…"));
  connect(browse, &QPushButton::clicked, sheet, &CreateSheet::pickOutput);
  sheet->row(QStringLiteral("源"), {sheet->srcField, choose});
  sheet->row(QStringLiteral("输出为"), {sheet->outField, browse});
  sheet->row(QStringLiteral("格式"), {sheet->formatPopup});
  auto* levelHolder = new QWidget;
  auto* levelLayout = new QHBoxLayout(levelHolder);
  levelLayout->setContentsMargins(0, 0, 0, 0);
  levelLayout->addWidget(sheet->levelSlider);
  levelLayout->addWidget(sheet->levelLabel);
  levelLayout->addStretch(1);
  sheet->row(QStringLiteral("压缩级别"), {levelHolder});
  sheet->row(QStringLiteral("密码"), {sheet->passwordField});
  sheet->passwordNote = Controls::hint(QString());
  sheet->passwordNote->setObjectName(QStringLiteral("passwordNote"));
  sheet->passwordNote->hide();
  sheet->fullRow(sheet->passwordNote);
  sheet->fullRow(sheet->encryptNamesCheck);
  sheet->row(QStringLiteral("分卷大小"), {sheet->volumePopup});
  sheet->row(QStringLiteral("文件名编码"), {sheet->charsetPopup});
  sheet->fullRow(sheet->revealCheck);
  sheet->onDismiss = [sheet](bool ok) {
    // confirm clears pending before finishing, so a completed sheet never also reports nullopt.
    if (!ok && sheet->pending) sheet->pending(std::nullopt);
  };
  // At index 0 the controls already suit the first format; any other preselection needs
  // formatChanged to set the extension and the password state.
  if (sheet->formatPopup->currentIndex() != 0) sheet->formatChanged();
  sheet->passwordChanged();
  sheet->begin(window);
  return sheet;
}

void CreateSheet::formatChanged() {
  const QString title = formatPopup->currentText();
  QString value = QStringLiteral("zip"), extension = QStringLiteral(".zip");
  // A title that matches no format falls back to zip.
  for (const Format& f : formats())
    if (title == QString::fromUtf8(f.label)) {
      value = QLatin1String(f.value);
      extension = QLatin1String(f.extension);
    }
  // While the output still holds the sheet's own proposal, it is regenerated for the new
  // extension; any other text only has its known suffix swapped.
  if (!proposal.isEmpty() && outField->text() == proposedPath) {
    // A name the sheet proposes never points at a file that exists; one the user typed stays theirs.
    proposedPath = unusedOutput(proposal + extension);
    outField->setText(proposedPath);
  } else if (!outField->text().isEmpty()) {
    outField->setText(switchExtension(outField->text(), extension));
  }
  // tar here means every format other than zip and 7z, single-file ones such as gz included.
  const bool tar = value != u"zip" && value != u"7z";
  const QString label = value.toUpper();
  // Only ZIP and 7z can be encrypted: a typed password is cleared, not only greyed, and the sheet
  // says so, so nothing is created unencrypted while the user believes otherwise.
  if (tar && !passwordField->text().isEmpty()) {
    passwordField->clear();
    passwordNote->setFullText(QStringLiteral("%1 不支持加密，已清除密码；需要密码请选 ZIP 或 7Z").arg(label));
    passwordNote->show();
  } else if (!tar) {
    passwordNote->hide();
  }
  passwordField->setEnabled(!tar);
  passwordField->setPlaceholderText(tar ? QStringLiteral("%1 不支持加密").arg(label) : QStringLiteral("留空表示不加密"));
  // Volumes are offered only for zip and 7z as well; confirm skips the size check where the popup
  // is disabled.
  volumePopup->setEnabled(!tar);
  passwordChanged();
}

void CreateSheet::passwordChanged() {
  // Only 7z can hide its list of names, and only behind a password. The choice starts checked
  // each time it becomes available (hiding names is the safer default) and keeps the user's
  // answer while it stays available; where it does not apply it shows unchecked.
  const bool sevenz = formatPopup->currentText() == QString::fromUtf8(formats()[1].label);
  // A disabled field counts as no password, matching what confirm puts into Options.
  const bool encrypted = !passwordField->text().isEmpty() && passwordField->isEnabled();
  const bool applies = sevenz && encrypted;
  // State changes only when applicability flips, so the user's tick survives further typing in the
  // password.
  if (applies != encryptNamesCheck->isEnabled()) {
    encryptNamesCheck->setEnabled(applies);
    encryptNamesCheck->setChecked(applies);
  }
  encryptNamesCheck->setToolTip(sevenz ? QStringLiteral("加密后不知道密码就看不到内容列表；不勾选时只加密文件内容")
                                       : QStringLiteral("只有 7Z 能加密文件名"));
}

int CreateSheet::level() const { return levelSlider->value() / 10; }

void CreateSheet::levelChanged() { levelLabel->setText(QStringLiteral("%1（%2）").arg(level()).arg(levelWord(level()))); }

void CreateSheet::setSources(const QStringList& paths) {
  sources = paths;
  srcField->setText(sourcesSummary(paths));
  srcField->setCursorPosition(0);
  if (paths.isEmpty()) return;
  const QFileInfo first(paths.first());
  QString name = first.fileName();
  const qsizetype dot = name.lastIndexOf(u'.');
  // Only files lose their extension: a folder keeps the dots in its name, and a name whose only
  // dot is at 0 stays whole; report.pdf gives report.
  if (dot > 0 && !first.isDir()) name.truncate(dot);
  // The new archive goes beside its sources, as file managers do.
  proposal = QDir(first.absolutePath()).filePath(name);
  // proposedPath records what the sheet wrote, so formatChanged can tell it apart from a path the
  // user edited.
  proposedPath = proposal + QStringLiteral(".zip");
  outField->setText(proposedPath);
  // Puts on the chosen format's extension and, the proposal now being set, moves to an unused
  // name.
  formatChanged();
}

void CreateSheet::pickSources() {
  SourcesChooser::open(win, QStringLiteral("选择要打包的文件或文件夹"), defaultDir, QStringLiteral("加入压缩"),
                       [this](const QStringList& chosen) { setSources(chosen); });
}

void CreateSheet::pickOutput() {
  const QFileInfo current(outField->text());
  auto* panel = UI::fileDialog(win, QStringLiteral("输出为"), current.filePath());
  panel->setAcceptMode(QFileDialog::AcceptSave);
  panel->setNameFilters(UI::fromExtensions({QStringLiteral("zip"), QStringLiteral("7z"), QStringLiteral("gz")}));
  panel->selectFile(current.fileName());
  panel->setDirectory(current.path());
  panel->setLabelText(QFileDialog::Reject, QStringLiteral("取消"));
  // The dialog deletes itself on close, and the connection is tied to this sheet, so a sheet
  // already gone receives nothing.
  panel->setAttribute(Qt::WA_DeleteOnClose);
  panel->setWindowModality(Qt::WindowModal);
  connect(panel, &QFileDialog::fileSelected, this, [this](const QString& file) {
    if (!file.isEmpty()) outField->setText(file);
  });
  panel->open();
}

void CreateSheet::confirm() {
  if (sources.isEmpty()) {
    Controls::showProblem(win, QStringLiteral("先选择要压缩的文件或文件夹。"));
    return;
  }
  QString dest = outField->text();
  while (!dest.isEmpty() && (dest.front() == u' ' || dest.front() == u'\t')) dest.remove(0, 1);
  while (!dest.isEmpty() && (dest.back() == u' ' || dest.back() == u'\t')) dest.chop(1);
  if (dest.isEmpty()) {
    Controls::showProblem(win, QStringLiteral("请填写输出路径。"));
    return;
  }
  // An existing path or a dangling link is refused rather than overwritten.
  if (QFileInfo::exists(dest) || QFileInfo(dest).isSymLink()) {
    Controls::showProblem(win, QStringLiteral("输出文件已存在，请换个名字。"));
    return;
  }
  Options options;
  options.dest = dest;
  options.sources = sources;
  options.format = QStringLiteral("zip");
  for (const Format& f : formats())
    if (formatPopup->currentText() == QString::fromUtf8(f.label)) options.format = QLatin1String(f.value);
  options.level = level();
  if (!passwordField->text().isEmpty() && passwordField->isEnabled()) options.password = passwordField->text();
  // A disabled choice's unchecked look does not reach Options: encryptNames is true whenever the
  // choice is disabled.
  options.encryptNames = !encryptNamesCheck->isEnabled() || encryptNamesCheck->isChecked();
  const auto volume = volumeSize(volumePopup->currentText());
  // Unreadable volume text is an error only where volumes apply; for other formats it is ignored.
  if (!volume && volumePopup->isEnabled()) {
    Controls::showProblem(win, QStringLiteral("分卷大小无效，请输入例如 250 MB 或 1.5 GB。"));
    return;
  }
  // The no-split preset yields an inner nullopt, stored as is.
  if (volume) options.volume = *volume;
  options.charset = Controls::charsetValue(charsetPopup);
  options.reveal = revealCheck->isChecked();
  // pending is cleared before finish so the dismiss handler finds nothing to call, and done runs
  // last, after the sheet has finished.
  Completion done = pending;
  pending = nullptr;
  finish(true);
  if (done) done(options);
}
