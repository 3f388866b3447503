// Names in legacy code pages list as their authors wrote them under "auto": real archives from
// other programs, and archives made here in every candidate code page, as a ZIP from the system
// that writes that code page and as a tar. Each archive must list every name right, say which
// code page it guessed and extract under the same names; the per-page tally is printed.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "text/charset.h"
#include "engine.h"
#include "zip_fixtures.h"

using namespace vellox;
using namespace zipfix;

namespace {

const fs::path kWild = fs::path(VX_SOURCE_DIR) / "tests/corpus/wild";

struct Page {
  const char* word;   // the answer's "charset"
  const char* codec;  // Python's name for it
  int zip_host;       // 0: MS-DOS (Windows tools), 3: Unix
  std::vector<std::vector<std::string>> archives;
};

const std::vector<std::string> kRussianShort1 = {"привет.txt"}, kRussianShort2 = {"тест.txt"},
                                kRussianLong1 = {"Новая папка/Документы.doc", "Фотографии/Отпуск на море.jpg",
                                                 "Отчёт за год.xls"},
                                kRussianLong2 = {"Документы/Договор аренды квартиры.doc", "Музыка/Любимые песни.m3u",
                                                 "Список.txt"};

const std::vector<Page> kPages = {
    {"gbk", "gbk", 0,
     {{"中文.txt"},
      {"报告.doc"},
      {"新建文件夹/工作总结.docx", "新建文件夹/会议记录.txt", "照片/2019年春节聚会.jpg", "说明书.pdf"},
      {"资料/项目计划书（最终版）.docx", "资料/预算表.xlsx", "我的文档/个人简历.doc"}}},
    {"big5", "big5", 0,
     {{"中文.txt"},
      {"報告.doc"},
      {"新增資料夾/工作總結.docx", "新增資料夾/會議記錄.txt", "照片/春節聚會.jpg", "說明書.pdf"},
      {"資料/專案計畫書.docx", "資料/預算表.xlsx", "我的文件/個人履歷.doc"}}},
    {"shiftjis", "cp932", 0,
     {{"日本語.txt"},
      {"写真.jpg"},
      {"表だよ/漢字.txt", "日本語のファイル.txt", "新しいフォルダー/ドキュメント.docx"},
      {"資料/会議の議事録.txt", "プロジェクト/仕様書（最終版）.pdf", "音楽/お気に入り.m3u"}}},
    {"eucjp", "euc_jp", 3,
     {{"日本語.txt"},
      {"テスト.txt"},
      {"表だよ/漢字.txt", "日本語のファイル.txt", "新しいフォルダー/ドキュメント.docx"},
      {"資料/会議の議事録.txt", "プロジェクト/仕様書.pdf", "音楽/お気に入り.m3u"}}},
    {"euckr", "cp949", 0,
     {{"한국어.txt"},
      {"사진.jpg"},
      {"한국어 문서.txt", "새 폴더/보고서.hwp", "음악/좋아하는 노래.mp3"},
      {"자료/회의록 2020년.docx", "프로젝트/최종 보고서.pdf", "내 문서/이력서.doc"}}},
    {"ibm437", "cp437", 0,
     {{"Größe.doc"},
      {"Café.txt"},
      {"français/lorém.txt", "Übersicht/Straße.txt", "Dokumente/Bücher für Kinder.doc"},
      {"Rechnungen/Bestellung März.xls", "Fotos/Weihnachten bei Müller.jpg", "señor.txt"}}},
    {"ibm850", "cp850", 0,
     {{"Informação.txt"},
      {"Ação.doc"},
      {"São Paulo/Relatório de avaliação.doc", "Fotos/Férias em Portugal.jpg", "Pão de Açúcar.txt"},
      {"Documentos/Orçamento Ótimo.xls", "Canções/Música Clássica.mp3", "ÍNDICE.TXT"}}},
    {"cp866", "cp866", 0, {kRussianShort1, kRussianShort2, kRussianLong1, kRussianLong2}},
    {"windows-1251", "cp1251", 3, {kRussianShort1, kRussianShort2, kRussianLong1, kRussianLong2}},
    {"koi8r", "koi8_r", 3, {kRussianShort1, kRussianShort2, kRussianLong1, kRussianLong2}},
    {"windows-1250", "cp1250", 3,
     {{"Łódź.jpg"},
      {"Příliš.txt"},
      {"Zażółć gęślą jaźń.txt", "Dokumenty/Sprawozdanie roczne.doc", "Zdjęcia/Wakacje nad morzem.jpg"},
      {"Příliš žluťoučký kůň.doc", "Dokumenty/Smlouva o dílo.pdf", "Fotky/Dovolená.jpg"}}},
    {"windows-1252", "cp1252", 3,
     {{"Café.txt"},
      {"Größe.doc"},
      {"naïve résumé.txt", "Übersicht/Straße.txt", "français/lorém.txt"},
      {"Documents/Année 2020 – été.doc", "Photos/Noël à Paris.jpg", "señor.txt"}}},
};

// Writes every archive of the table: NAME.zip with the page's host, and NAME.tar (GNU format,
// names as the code page's bytes). Each NAME.names holds the codec, the host, then the names.
constexpr const char* kMaker = R"(
import glob, os, sys, tarfile, zipfile
class Raw(zipfile.ZipInfo):
    def _encodeFilenameFlags(self):
        return self.raw, self.flag_bits
for spec in glob.glob(os.path.join(sys.argv[1], '*.names')):
    lines = open(spec, encoding='utf-8').read().split('\n')
    codec, host, names = lines[0], int(lines[1]), [n for n in lines[2:] if n]
    base = spec[:-len('.names')]
    with zipfile.ZipFile(base + '.zip', 'w') as z:
        for i, name in enumerate(names):
            info = Raw('entry%d' % i)
            info.raw = name.encode(codec)
            info.create_system = host
            z.writestr(info, b'x')
    with tarfile.open(base + '.tar', 'w', format=tarfile.GNU_FORMAT, encoding=codec) as t:
        for name in names:
            info = tarfile.TarInfo(name)
            info.size = 1
            import io
            t.addfile(info, io.BytesIO(b'x'))
)";

// The files an extraction under "auto" wrote, by their paths below `dest`.
std::set<std::string> extracted_files(const fs::path& archive, const fs::path& dest) {
  ExtractOptions options;
  options.dest = dest.string();
  CancelFlag cancel{false};
  auto done = vellox::extract(archive, options, cancel, {});
  if (!done) return {"(" + done.error().display() + ")"};
  std::set<std::string> files;
  for (const auto& f : fs::recursive_directory_iterator(dest))
    if (f.is_regular_file()) files.insert(fs::relative(f.path(), dest).string());
  return files;
}

std::set<std::string> listed_files(const fs::path& archive, std::string* charset) {
  auto info = vellox::list(archive, {});
  if (!info) return {"(" + info.error().display() + ")"};
  *charset = std::string(charset_word(info->charset));
  std::set<std::string> files;
  for (const Entry& e : info->entries)
    if (!e.is_dir) files.insert(e.path);
  return files;
}

}  // namespace

TEST(LegacyNames, EveryCandidateCodePageListsAsWritten) {
  if (!have_tool("python3")) GTEST_SKIP() << "python3 missing";
  TempDir dir;
  std::map<std::string, std::pair<const Page*, size_t>> made;
  for (const Page& page : kPages)
    for (size_t k = 0; k < page.archives.size(); ++k) {
      std::string base = std::string(page.word) + "-" + std::to_string(k);
      std::string text = std::string(page.codec) + "\n" + std::to_string(page.zip_host) + "\n";
      for (const std::string& name : page.archives[k]) text += name + "\n";
      write_file(dir.path() / (base + ".names"), text);
      made[base] = {&page, k};
    }
  write_file(dir.path() / "make.py", kMaker);
  ASSERT_EQ(run("python3 " + quote(dir.path() / "make.py") + " " + quote(dir.path())), 0);

  std::map<std::string, std::pair<int, int>> tally;  // page → (right, archives)
  for (const auto& [base, which] : made) {
    const Page& page = *which.first;
    const auto& names = page.archives[which.second];
    std::set<std::string> want(names.begin(), names.end());
    for (const char* ext : {".zip", ".tar"}) {
      std::string charset;
      std::set<std::string> got = listed_files(dir.path() / (base + ext), &charset);
      // Extraction reads the names as the listing does, whether it has them all up front (ZIP)
      // or meets them one by one (tar).
      std::set<std::string> written = extracted_files(dir.path() / (base + ext), dir.path() / "out" / (base + ext));
      bool right = got == want && charset == page.word && written == want;
      auto& [ok, all] = tally[page.word];
      ok += right;
      ++all;
      EXPECT_EQ(got, want) << base << ext;
      EXPECT_EQ(charset, page.word) << base << ext;
      EXPECT_EQ(written, want) << base << ext << " extracted";
    }
  }
  for (const auto& [word, counts] : tally)
    std::printf("  %-14s %d/%d archives right\n", word.c_str(), counts.first, counts.second);
}

// Archives from other programs: DOS Cyrillic names in ZIPs made by Windows tools and in a tar.
// (Zip.implode.zip and Zip.UnicodePathExtra.zip carry Unicode Path fields made for their stored
// names, and list as those fields say.)
TEST(LegacyNames, RealArchivesListAsWritten) {
  const std::pair<const char*, const char*> cases[] = {
      {"Zip.deflate.zip", "тест.txt"}, {"Zip.deflate64.zip", "тест.txt"},
      {"Zip.ppmd.zip", "тест.txt"},    {"Tar.tar", "тест.txt"},
  };
  for (const auto& [sample, name] : cases) {
    std::string charset;
    std::set<std::string> files = listed_files(kWild / sample, &charset);
    bool found = false;
    for (const std::string& f : files) found |= f == name || f.ends_with("/" + std::string(name));
    EXPECT_TRUE(found) << sample << ": " << ::testing::PrintToString(files);
  }
}
