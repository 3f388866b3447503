// The evidence is of two kinds. The byte layout: each double-byte code page puts its most used
// characters in one block (GB2312's, Big5's and JIS X 0208's first levels, KS X 1001's Hangul),
// so a right reading lands there and a wrong one spreads into the rarer blocks. The characters:
// letters by how often their language uses them, the few hundred ideographs and syllables that
// make up most names in each language, and what no writer types (box drawing, controls, a capital
// in the middle of a lower-case word, a CJK character wedged between Latin letters).
#include "text/name_evidence.h"

#include <algorithm>
#include <string>

#include "text/charset.h"

namespace vellox {

namespace {

enum class Family { hans, hant, ja, ko, western, central_european, cyrillic };

Family family_of(Charset page) {
  switch (page) {
    case Charset::big5: return Family::hant;
    case Charset::shiftjis:
    case Charset::eucjp: return Family::ja;
    case Charset::euckr: return Family::ko;
    case Charset::cp866:
    case Charset::windows1251:
    case Charset::koi8r: return Family::cyrillic;
    case Charset::gbk: return Family::hans;
    case Charset::windows1250: return Family::central_european;
    default: return Family::western;
  }
}

// A set of characters written out as text, looked up by binary search.
class CharSet {
 public:
  explicit CharSet(std::string_view text) : chars_(utf8_scalars(text)) {
    std::sort(chars_.begin(), chars_.end());
    chars_.erase(std::unique(chars_.begin(), chars_.end()), chars_.end());
  }
  bool holds(char32_t c) const { return std::binary_search(chars_.begin(), chars_.end(), c); }

 private:
  std::u32string chars_;
};

// The characters most names in each language are made of: everyday words and the words of files
// and folders (document, photo, report, backup, download, …).
const CharSet& common_chars(Family f) {
  static const CharSet hans(
      "的一是不了人我在有他这中大来上个国到说们为子和你地出道也时年得就那要下以生会自着去之过家学对可她里后小么心"
      "多天而能好都然没日于起还发成事只作当想看文无开手十用主行方又如前所本见经头面公同三已老从动两长知民样现分将外"
      "但身些与高意进把法此实回二理美点月明其种声全工己话儿者向情部正名定女问力机给等几很业最间新什打便位因重被走电"
      "四第门相次东政海口使教西再平真听世气信北少关并内加化由却代军产入先山五太水万市眼体别处总才场师书比住员九笑性"
      "通目华报立马命张活难神数件安表原车白应路期叫死常提感金何更反合放做系计或司利受光王果亲界及今京务制解各任至清"
      "物台象记边共风战干接它许八特觉望直服毛林题建南度统色字请交爱让认算论百吃义科怎元社术结六功指思非流每青管夫连"
      "远资队跟带花快条院变联言权往展该领传近留红治决周保达办运武半候七必城父强步完革深区即求品士转量空技轻程告江语"
      "英基派满式李息写识极令黄德收钱党未持取设始版双历越史商千片容研像找友孩站广改议形委早房音火际则首单据导影失拿"
      "网香似专石若兵弟谁校读志飞观争究包组造落视济喜离虽坏兴切乐底注黑夹料图照项测试备份载频软装置档格划录简历"
      "归存稿课程练习题答案册集材讲义附春节聚会照片旅游毕业典礼婚纱宝贝家庭合影北京上海广州深圳杭州南京成都武汉"
      "公司财务预算采购销售客户产品设计方案需求说明手册用户指南安装升级补丁驱动程序游戏音乐歌曲视频电影动画"
      "资料文档表格报告总结计划会议记录简历合同通知申请证明发票清单目录封面样本模板草稿终版修改备份新建夹");
  static const CharSet hant(
      "的一是不了人我在有他這中大來上個國到說們為子和你地出道也時年得就那要下以生會自著去之過家學對可她裡後小麼心"
      "多天而能好都然沒日於起還發成事只作當想看文無開手十用主行方又如前所本見經頭面公同三已老從動兩長知民樣現分將外"
      "但身些與高意進把法此實回二理美點月明其種聲全工己話兒者向情部正名定女問力機給等幾很業最間新什打便位因重被走電"
      "四第門相次東政海口使教西再平真聽世氣信北少關並內加化由卻代軍產入先山五太水萬市眼體別處總才場師書比住員九笑性"
      "通目華報立馬命張活難神數件安表原車白應路期叫死常提感金何更反合放做系計或司利受光王果親界及今京務制解各任至清"
      "物台臺象記邊共風戰干接它許八特覺望直服毛林題建南度統色字請交愛讓認算論百吃義科怎元社術結六功指思非流每青管夫"
      "連遠資隊跟帶花快條院變聯言權往展該領傳近留紅治決周保達辦運武半候七必城父強步完革深區即求品士轉量空技輕程告江"
      "語英基派滿式李息寫識極令黃德收錢黨未持取設始版雙歷越史商千片容研像找友孩站廣改議形委早房音火際則首單據導影失"
      "拿網香似專石若兵弟誰校讀志飛觀爭究包組造落視濟喜離雖壞興切樂底注黑夾料圖照項測試備份載頻軟裝置檔格劃錄簡歷"
      "歸存稿課練習答案冊集材講附春節聚會旅遊畢典禮婚紗寶貝庭合影北京上海廣州深圳台北高雄香港公司財務預算採購銷售客"
      "戶產品計方案需求明手冊用戶指南安裝升級補丁驅動程式遊戲音樂歌曲視頻影片動畫資料文件表格報告總結計畫會議記錄履"
      "歷合約通知申請證明發票清單目錄封面樣本範本草稿最終修改備份新增夾");
  static const CharSet ja(
      "日本人年大一中出上子会社自事者生国同地分時行見月後前間新合長今学手方目明内文物作数立部理動場実発業対開性最話意"
      "関気家二三教全高度体言電私先主感入思何取名書使道車映写真画像資料議事録仕様音楽表漢字語図報告集計企類設定動番号"
      "版終初期旧料金説用成変更確認保存削除追加規作予記案提申請結果覧紙東京都大阪市県町村山川田島花春夏秋冬休旅行"
      "誕生祝卒業式結婚家族友達子供犬猫料理店曲歌映像番組放送新聞雑誌本棚説明書取扱手順練習問題解答試験授業講義"
      "会議室社員部課長営業経理総務技術開発製品顧客契約請求見積納品発注在庫売上利益予算決算報告書企画提案資料");
  static const CharSet ko(
      "이의다는에가고하서지사리기자로도어아인한대정수시보스문전상부소주제유화비나해진성트교장것를을은과와들년월개원내생"
      "동관경신국학업구선계공연회방세발모말무미마라바파타카차우오요용영위여역새폴더진료파일고음악상프로그램설치운드백업"
      "테데터좋노래록최종력입출금일획결과목번호의견서류첨부안내사진사용설명서계약서견적서보고서기획서제안서결재양식"
      "작업완료수정본초안임시저장다운받은편집영화드라마동영상앨범가족여행휴가생일결혼졸업입학학교숙제과제시험강의");
  switch (f) {
    case Family::hans: return hans;
    case Family::hant: return hant;
    case Family::ja: return ja;
    default: return ko;
  }
}

bool is_ideograph(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0x20000 && c <= 0x3FFFF);
}
bool is_kana(char32_t c) { return c >= 0x3041 && c <= 0x30FF; }
bool is_hangul(char32_t c) { return c >= 0xAC00 && c <= 0xD7A3; }
bool is_cjk(char32_t c) { return is_ideograph(c) || is_kana(c) || is_hangul(c); }
bool is_ascii_letter(char32_t c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
bool is_cyrillic_letter(char32_t c) { return c >= 0x0400 && c <= 0x04FF; }

// Letters with case, in the scripts the single-byte code pages hold.
bool is_lower(char32_t c) {
  if (c >= 'a' && c <= 'z') return true;
  if (c >= 0xDF && c <= 0xFF) return c != 0xF7;
  if (c >= 0x0100 && c <= 0x017F) return (c & 1) == (c >= 0x0139 && c <= 0x0148 ? 0 : c >= 0x0179 ? 0 : 1);
  if (c >= 0x0430 && c <= 0x045F) return true;
  if (c >= 0x0460 && c <= 0x04FF) return c & 1;
  return false;
}
bool is_upper(char32_t c) {
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= 0xC0 && c <= 0xDE) return c != 0xD7;
  if (c >= 0x0100 && c <= 0x017F) return !is_lower(c);
  if (c >= 0x0400 && c <= 0x042F) return true;
  if (c >= 0x0460 && c <= 0x04FF) return !(c & 1);
  return false;
}
bool is_letter(char32_t c) { return is_lower(c) || is_upper(c); }

char32_t to_lower_cyrillic(char32_t c) {
  if (c >= 0x0410 && c <= 0x042F) return c + 0x20;
  if (c >= 0x0400 && c <= 0x040F) return c + 0x50;
  return c;
}

// Russian letters by how often they are written.
double cyrillic_weight(char32_t c) {
  static const CharSet frequent("оеаинтсрвл"), middling("кмдпуяыьгзб"), rare("чйхжшюцщэфъё");
  char32_t l = to_lower_cyrillic(c);
  if (frequent.holds(l)) return 1.2;
  if (middling.holds(l)) return 0.8;
  if (rare.holds(l)) return 0.4;
  static const CharSet ukrainian("іїєґў");
  if (ukrainian.holds(l)) return 0.2;
  return -0.5;  // Serbian and Macedonian letters, which their own code pages and Unicode carry
}

double latin_weight(char32_t c, Family f) {
  static const CharSet western("éèàüöäßçñáíóúâêîôûëïÄÖÜÉÀÇÑÁÍÓÚÂÊÔãõÃÕ"),
      central("ąćęłńśźżčďěňřšťůžĄĆĘŁŃŚŹŻČĎĚŇŘŠŤŮŽőűŐŰáéíóúýöüäôÁÉÍÓÚÝÖÜÄÔ");
  if ((f == Family::central_european ? central : western).holds(c)) return 1.0;
  if (is_letter(c)) return 0.6;
  if (c == 0x2013 || c == 0x2019 || c == 0x00B4) return -0.3;  // en dash and apostrophes: in names, but rarely
  if ((c >= 0x0391 && c <= 0x03C9) || (c >= 0x2200 && c <= 0x23FF)) return -1.5;  // IBM 437's Greek and math
  return -1.0;
}

// One character's weight in code page family f (context aside).
double char_weight(char32_t c, Family f) {
  if (c < 0x80) return 0.0;
  if (c == 0xFFFD) return -10.0;
  if (c < 0xA0) return -4.0;
  if (c == 0xA0) return -1.0;
  if ((c >= 0x2500 && c <= 0x25FF)) return -2.5;
  if (c >= 0xE000 && c <= 0xF8FF) return -2.0;
  const bool cjk_family = f == Family::hans || f == Family::hant || f == Family::ja || f == Family::ko;
  if (cjk_family) {
    double bonus = 0.0;
    if ((is_ideograph(c) || is_hangul(c)) && common_chars(f).holds(c)) bonus = 2.5;
    if (is_ideograph(c)) return (f == Family::ko ? 0.3 : 0.0) + bonus;
    if (is_hangul(c)) return 1.0 + bonus;
    if (is_kana(c)) return f == Family::ja ? 2.0 : 0.3;
    if (c >= 0xFF61 && c <= 0xFF9F) return 0.5;  // half-width katakana
    if ((c >= 0x3000 && c <= 0x303F) || (c >= 0xFF01 && c <= 0xFF5E) || (c >= 0xFFE0 && c <= 0xFFE6)) return 0.5;
    if ((c >= 0x3130 && c <= 0x318F) || (c >= 0x1100 && c <= 0x11FF)) return -0.5;  // loose jamo
    return -0.5;  // Greek, Cyrillic, pinyin and other symbol rows
  }
  if (f == Family::cyrillic) return is_cyrillic_letter(c) ? cyrillic_weight(c) : -1.0;
  return latin_weight(c, f);
}

// ---- byte layout of the double-byte code pages ----

// Points per character by where its two bytes lie: +1 in the first-level block, +0.3 in the
// second, negative in extensions few writers use; 0 where the character decides (symbols, kana).
// The characters themselves add more when they are among the language's most used.
double gbk_layout(uint8_t lead, uint8_t trail) {
  if (trail < 0xA1) return -0.5;  // GBK/3 and GBK/4
  if (lead >= 0xB0 && lead <= 0xD7) return 1.0;
  if (lead >= 0xD8 && lead <= 0xF7) return 0.3;
  if (lead < 0xA1) return -0.5;
  return 0.0;
}
double big5_layout(uint8_t lead, uint8_t) {
  if (lead >= 0xA4 && lead <= 0xC6) return 1.0;
  if (lead >= 0xC9 && lead <= 0xF9) return 0.3;
  if (lead < 0xA1) return -0.5;  // HKSCS
  return 0.0;
}
double sjis_layout(uint8_t lead, uint8_t trail) {
  if ((lead >= 0x89 && lead <= 0x97) || (lead == 0x88 && trail >= 0x9F) || (lead == 0x98 && trail <= 0x72)) return 1.0;
  if ((lead >= 0x98 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xEA)) return 0.3;
  if (lead >= 0x81 && lead <= 0x84) return 0.0;
  return -0.5;  // NEC and IBM extensions
}
double eucjp_layout(uint8_t lead, uint8_t) {
  if (lead >= 0xB0 && lead <= 0xCF) return 1.0;
  if (lead >= 0xD0 && lead <= 0xF4) return 0.3;
  if (lead >= 0xA1 && lead <= 0xA8) return 0.0;
  return -0.5;
}
double euckr_layout(uint8_t lead, uint8_t trail) {
  if (lead < 0xA1 || trail < 0xA1) return -1.5;  // the rare Hangul syllables cp949 added to KS X 1001
  return 0.0;
}

double layout_evidence(std::string_view raw, Charset page) {
  double (*layout)(uint8_t, uint8_t) = nullptr;
  switch (page) {
    case Charset::gbk: layout = gbk_layout; break;
    case Charset::big5: layout = big5_layout; break;
    case Charset::shiftjis: layout = sjis_layout; break;
    case Charset::eucjp: layout = eucjp_layout; break;
    case Charset::euckr: layout = euckr_layout; break;
    default: return 0.0;
  }
  double total = 0.0;
  for (size_t i = 0; i < raw.size(); ++i) {
    auto lead = static_cast<uint8_t>(raw[i]);
    if (lead < 0x80) continue;
    // Shift_JIS's single-byte katakana; EUC-JP's katakana and JIS X 0212 prefixes
    if (page == Charset::shiftjis && lead >= 0xA1 && lead <= 0xDF) continue;
    if (page == Charset::eucjp && lead == 0x8E) {
      ++i;
      continue;
    }
    if (page == Charset::eucjp && lead == 0x8F) {
      total -= 0.5;
      i += 2;
      continue;
    }
    if (i + 1 >= raw.size()) break;
    total += layout(lead, static_cast<uint8_t>(raw[i + 1]));
    ++i;
  }
  return total;
}

bool starts_with_mark(std::string_view raw) {
  return raw.substr(0, 3) == "\xEF\xBB\xBF" || raw.substr(0, 2) == "\xFF\xFE" || raw.substr(0, 2) == "\xFE\xFF";
}

}  // namespace

double name_evidence(std::string_view raw, std::string_view text, Charset page) {
  const Family f = family_of(page);
  const std::u32string cs = utf8_scalars(text);
  double total = starts_with_mark(raw) ? 0.0 : layout_evidence(raw, page);
  for (size_t i = 0; i < cs.size(); ++i) {
    const char32_t c = cs[i];
    if (c < 0x80) continue;
    total += char_weight(c, f);
    const char32_t before = i > 0 ? cs[i - 1] : 0, after = i + 1 < cs.size() ? cs[i + 1] : 0;
    if (is_upper(c) && is_lower(before)) total -= 1.5;
    if (is_cyrillic_letter(c)) {
      if (is_ascii_letter(before)) total -= 1.0;
      if (is_ascii_letter(after)) total -= 1.0;
      char32_t l = to_lower_cyrillic(c);
      if ((l == U'ь' || l == U'ъ' || l == U'ы') && !is_letter(before)) total -= 1.5;
    }
    if (is_cjk(c) && is_ascii_letter(before) && is_ascii_letter(after)) total -= 2.0;
  }
  return total;
}

}  // namespace vellox
