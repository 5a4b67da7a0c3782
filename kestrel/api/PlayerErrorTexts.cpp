// The player's error texts in the languages after English, by id (ascending), with the same
// placeholders as the English texts of PlayerErrorIds.h. An id missing here reads English.
#include "kestrel/api/PlayerErrorTexts.h"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <utility>

#include "kestrel/api/PlayerToplevel.h"

namespace kestrel_api {

namespace {

// Looks up the wording of a player error for a language row and fills placeholders in the English
// wording. One constant table, sorted by id, holds the translations, and PlayerErrorTextIn
// searches it after asking PlayerErrorText whether the id has an English text at all.
// PlayerErrorLanguageForCode turns a user-interface language code into the row number that
// PlayerErrorTextIn takes, where row 0 is English and has no column in the table.
// FormatPlayerErrorText works on the English text alone and never reads the table. The last two
// accessors expose the table's ids by position, since the table itself is private to this unit.
// Nothing here changes after compilation, so the functions need no set-up and no order of calls.
struct TranslatedPlayerError {
    // The search key: rows are ordered and matched on this value alone, so it must be unique. Of
    // two rows with the same id, the search would stop at the first and the second would never be
    // read.
    int32_t id;
    // The column is the language row less one, because English has no column: row 1 reads texts[0]
    // and row 3 reads texts[2]. If kPlayerErrorLanguages grows, each row of the table needs a
    // further text. A column left out is initialised to null without a compile error, and
    // PlayerErrorTextIn would return that null as it stands.
    const char* texts[kPlayerErrorLanguages - 1];  // French, Japanese, Simplified Chinese
};

// Keep the ids ascending when adding a row: the lookup is a binary search, and a row out of order
// can be missed, which shows only as an English text. Placeholders go by number and not by
// position, so a translation may reorder them. The Chinese text of 2109, for instance, names %2
// before %1.
constexpr TranslatedPlayerError kTranslatedPlayerErrors[] = {
    {2000, {"Aucun contexte de sécurité actif.", "アクティブなセキュリティコンテキストがありません。", "没有活动的安全上下文。"}},
    {2001,
     {"Nombre d'arguments insuffisant ; reçu : %1, attendu : %2.", "引数の数が足りません。%1 個が指定されましたが、%2 個必要です。",
      "指定的参数太少；收到 %1 个，需要 %2 个。"}},
    {2002,
     {"Opération tentée sur un socket non valide.", "無効なソケットに対して操作が試行されました。", "尝试对无效的套接字执行操作。"}},
    {2003,
     {"Le numéro de port de socket indiqué n'est pas valide.", "指定されたソケットのポート番号が無効です。", "指定的套接字端口号无效。"}},
    {2005,
     {"Le paramètre %1 n'est pas du bon type. Il doit être de type %2.", "パラメーター %1 の型が正しくありません。%2 型である必要があります。",
      "参数 %1 的类型不正确。应为 %2 类型。"}},
    {2015, {"BitmapData non valide.", "無効な BitmapData です。", "无效的 BitmapData。"}},
    {2022,
     {"La classe %1 doit hériter de DisplayObject pour être liée à un symbole.",
      "シンボルにリンクするには、クラス %1 が DisplayObject を継承する必要があります。", "类 %1 必须继承自 DisplayObject 才能链接到符号。"}},
    {2023,
     {"La classe %1 doit hériter de Sprite pour être liée à la racine.", "ルートにリンクするには、クラス %1 が Sprite を継承する必要があります。",
      "类 %1 必须继承自 Sprite 才能链接到根。"}},
    {2024,
     {"Un objet ne peut pas être ajouté comme enfant de lui-même.", "オブジェクトをそれ自身の子として追加することはできません。",
      "不能将对象添加为其自身的子级。"}},
    {2025,
     {"L'objet DisplayObject indiqué doit être un enfant de l'appelant.", "指定された DisplayObject は呼び出し元の子である必要があります。",
      "提供的 DisplayObject 必须是调用者的子级。"}},
    {2027,
     {"Le paramètre %1 doit être un nombre non négatif ; valeur reçue : %2.", "パラメーター %1 は負でない数値である必要があります。%2 が指定されました。",
      "参数 %1 必须为非负数；收到 %2。"}},
    {2029,
     {"Aucun flux n'est ouvert pour cet objet URLStream.", "この URLStream オブジェクトでは、ストリームが開かれていません。",
      "此 URLStream 对象未打开流。"}},
    {2031, {"Erreur de socket.", "ソケットエラーです。", "套接字错误。"}},
    {2032, {"Erreur de flux.", "ストリームエラーです。", "流错误。"}},
    {2035, {"URL introuvable.", "URL が見つかりません。", "找不到 URL。"}},
    {2036, {"Le chargement n'a jamais abouti.", "読み込みが完了しませんでした。", "加载从未完成。"}},
    {2037,
     {"Fonctions appelées dans le mauvais ordre, ou échec d'un appel précédent.",
      "関数が正しくない順序で呼び出されたか、前の呼び出しが失敗しました。", "函数调用顺序不正确，或之前的调用未成功。"}},
    {2044, {"%1 non pris en charge :.", "ハンドルされていない %1 :.", "未处理的 %1:。"}},
    {2047,
     {"Violation de la sécurité Sandbox : %1 : %2 ne peut pas accéder à %3.",
      "セキュリティサンドボックスの侵害 : %1 : %2 は %3 にアクセスできません。", "安全沙箱冲突：%1：%2 不能访问 %3。"}},
    {2048,
     {"Violation de la sécurité Sandbox : %1 ne peut pas charger de données à partir de %2.",
      "セキュリティサンドボックスの侵害 : %1 は %2 からデータを読み込めません。", "安全沙箱冲突：%1 不能从 %2 加载数据。"}},
    {2066,
     {"Le délai indiqué pour Timer n'est pas compris dans la plage autorisée.", "指定された Timer の遅延が範囲外です。",
      "指定的 Timer 延迟超出范围。"}},
    {2067,
     {"ExternalInterface n'est pas disponible dans ce conteneur.", "このコンテナでは ExternalInterface を使用できません。",
      "ExternalInterface 在此容器中不可用。"}},
    {2068, {"Son non valide.", "無効なサウンドです。", "无效的声音。"}},
    {2069,
     {"La classe Loader n'implémente pas cette méthode.", "Loader クラスはこのメソッドを実装していません。", "Loader 类不实现此方法。"}},
    {2077,
     {"Impossible d'effectuer cette opération de filtre avec les paramètres d'entrée indiqués.",
      "指定された入力パラメーターでは、このフィルター操作を実行できません。", "无法使用指定的输入参数执行此滤镜操作。"}},
    {2078,
     {"La propriété name d'un objet placé sur le scénario ne peut pas être modifiée.",
      "タイムラインに配置されたオブジェクトの name プロパティは変更できません。", "不能修改放置在时间轴上的对象的 name 属性。"}},
    {2084, {"Les données audio indiquées ne sont pas valides.", "指定されたサウンドデータは無効です。", "提供的声音数据无效。"}},
    {2094, {"Débordement de la récursivité de la distribution d'événements.", "イベント送出の再帰がオーバーフローしました。", "事件调度递归溢出。"}},
    {2096,
     {"L'en-tête de requête HTTP %1 ne peut pas être défini par ActionScript.",
      "HTTP リクエストヘッダー %1 は ActionScript で設定できません。", "无法通过 ActionScript 设置 HTTP 请求头 %1。"}},
    {2098,
     {"L'objet en cours de chargement n'est pas un fichier .swf ; vous ne pouvez pas lui demander de propriétés SWF.",
      "読み込み中のオブジェクトは .swf ファイルではないため、SWF のプロパティを要求できません。",
      "正在加载的对象不是 .swf 文件，不能从中请求 SWF 属性。"}},
    {2099,
     {"L'objet en cours de chargement n'est pas suffisamment chargé pour fournir ces informations.",
      "読み込み中のオブジェクトは、この情報を提供できるほど読み込まれていません。", "正在加载的对象尚未充分加载，无法提供此信息。"}},
    {2100,
     {"Le paramètre ByteArray de Loader.loadBytes() doit avoir une longueur supérieure à 0.",
      "Loader.loadBytes() の ByteArray パラメーターの長さは 0 より大きくなければなりません。",
      "Loader.loadBytes() 中的 ByteArray 参数的长度必须大于 0。"}},
    {2101,
     {"La chaîne transmise à URLVariables.decode() doit être une chaîne de requête au format URL contenant des paires nom/valeur.",
      "URLVariables.decode() に渡す String は、名前と値のペアを含む URL エンコードされたクエリ文字列である必要があります。",
      "传递给 URLVariables.decode() 的 String 必须是包含名称/值对的 URL 编码查询字符串。"}},
    {2108, {"La séquence %1 est introuvable.", "シーン %1 が見つかりませんでした。", "找不到场景 %1。"}},
    {2109,
     {"L'étiquette d'image %1 est introuvable dans la séquence %2.", "フレームラベル %1 がシーン %2 に見つかりません。",
      "在场景 %2 中找不到帧标签 %1。"}},
    {2112,
     {"Le paramètre LoaderContext.ApplicationDomain indiqué provient d'un domaine non autorisé.",
      "指定されたパラメーター LoaderContext.ApplicationDomain は許可されていないドメインのものです。",
      "提供的参数 LoaderContext.ApplicationDomain 来自不允许的域。"}},
    {2113,
     {"Le paramètre LoaderContext.SecurityDomain indiqué provient d'un domaine non autorisé.",
      "指定されたパラメーター LoaderContext.SecurityDomain は許可されていないドメインのものです。",
      "提供的参数 LoaderContext.SecurityDomain 来自不允许的域。"}},
    {2114, {"Le paramètre %1 doit être null.", "パラメーター %1 は null である必要があります。", "参数 %1 必须为 null。"}},
    {2115, {"Le paramètre %1 doit être false.", "パラメーター %1 は false である必要があります。", "参数 %1 必须为 false。"}},
    {2119,
     {"Violation de la sécurité Sandbox : l'appelant %1 ne peut pas accéder à LoaderInfo.applicationDomain appartenant à %2.",
      "セキュリティサンドボックスの侵害 : 呼び出し元 %1 は、%2 が所有する LoaderInfo.applicationDomain にアクセスできません。",
      "安全沙箱冲突：调用者 %1 不能访问 %2 拥有的 LoaderInfo.applicationDomain。"}},
    {2121,
     {"Violation de la sécurité Sandbox : %1 : %2 ne peut pas accéder à %3. Un appel à Security.allowDomain peut résoudre ce problème.",
      "セキュリティサンドボックスの侵害 : %1 : %2 は %3 にアクセスできません。Security.allowDomain を呼び出すことで回避できる場合があります。",
      "安全沙箱冲突：%1：%2 不能访问 %3。调用 Security.allowDomain 可以解决此问题。"}},
    {2122,
     {"Violation de la sécurité Sandbox : %1 : %2 ne peut pas accéder à %3. Un fichier de régulation est requis, mais l'indicateur checkPolicyFile n'était pas défini lors du chargement de ce média.",
      "セキュリティサンドボックスの侵害 : %1 : %2 は %3 にアクセスできません。ポリシーファイルが必要ですが、このメディアの読み込み時に checkPolicyFile フラグが設定されていませんでした。",
      "安全沙箱冲突：%1：%2 不能访问 %3。需要策略文件，但加载此媒体时未设置 checkPolicyFile 标志。"}},
    {2123,
     {"Violation de la sécurité Sandbox : %1 : %2 ne peut pas accéder à %3. Aucun fichier de régulation n'a accordé l'accès.",
      "セキュリティサンドボックスの侵害 : %1 : %2 は %3 にアクセスできません。アクセスを許可したポリシーファイルはありません。",
      "安全沙箱冲突：%1：%2 不能访问 %3。没有策略文件授予访问权限。"}},
    {2124, {"Le type du fichier chargé est inconnu.", "読み込まれたファイルの種類が不明です。", "加载的文件类型未知。"}},
    {2130, {"Impossible de vider SharedObject.", "SharedObject をフラッシュできません。", "无法刷新 SharedObject。"}},
    {2134, {"Impossible de créer SharedObject.", "SharedObject を作成できません。", "无法创建 SharedObject。"}},
    {2136,
     {"Le fichier SWF %1 contient des données non valides.", "SWF ファイル %1 には無効なデータが含まれています。",
      "SWF 文件 %1 包含无效数据。"}},
    {2142,
     {"Violation de la sécurité Sandbox : les fichiers SWF locaux ne peuvent pas utiliser la propriété LoaderContext.securityDomain. %1 tentait de charger %2.",
      "セキュリティサンドボックスの侵害 : ローカルの SWF ファイルは LoaderContext.securityDomain プロパティを使用できません。%1 は %2 を読み込もうとしていました。",
      "安全沙箱冲突：本地 SWF 文件不能使用 LoaderContext.securityDomain 属性。%1 正在尝试加载 %2。"}},
    {2146,
     {"Violation de la sécurité Sandbox : %1 ne peut pas appeler %2. Les fichiers SWF locaux non approuvés ne peuvent pas contacter Internet.",
      "セキュリティサンドボックスの侵害 : %1 は %2 を呼び出せません。信頼されていないローカル SWF はインターネットに接続できません。",
      "安全沙箱冲突：%1 不能调用 %2。不受信任的本地 SWF 不能与 Internet 通信。"}},
    {2148,
     {"Le fichier SWF %1 ne peut pas accéder à la ressource locale %2. Seuls les fichiers SWF locaux avec système de fichiers et les fichiers SWF locaux approuvés peuvent accéder aux ressources locales.",
      "SWF ファイル %1 はローカルリソース %2 にアクセスできません。ローカルリソースにアクセスできるのは、ローカルファイルシステムの SWF ファイルと信頼されたローカル SWF ファイルだけです。",
      "SWF 文件 %1 不能访问本地资源 %2。只有仅与文件系统交互的本地 SWF 文件和受信任的本地 SWF 文件可以访问本地资源。"}},
    {2150,
     {"Un objet ne peut pas être ajouté comme enfant de l'un de ses enfants (ou des enfants de ses enfants, etc.).",
      "オブジェクトをその子（または子の子など）の子として追加することはできません。",
      "不能将对象添加为其某个子级（或子级的子级等）的子级。"}},
    {2176,
     {"Certaines actions, comme celles qui affichent une fenêtre contextuelle, ne peuvent être appelées qu'à la suite d'une interaction de l'utilisateur, par exemple un clic de souris ou l'appui sur un bouton.",
      "ポップアップウィンドウを表示するアクションなど、一部のアクションは、マウスクリックやボタンの押下などのユーザー操作によってのみ呼び出すことができます。",
      "某些操作（例如显示弹出窗口的操作）只能通过用户交互来调用，例如单击鼠标或按下按钮。"}},
    {2180,
     {"Il est interdit de déplacer un contenu AVM1 (AS1 ou AS2) vers une autre partie de la liste d'affichage lorsqu'il a été chargé dans un contenu AVM2 (AS3).",
      "AVM2 (AS3) コンテンツに読み込まれた AVM1 コンテンツ (AS1 または AS2) を、表示リストの別の場所に移動することはできません。",
      "将 AVM1 内容（AS1 或 AS2）加载到 AVM2（AS3）内容中后，不能将其移动到显示列表的其他部分。"}},
    {2182,
     {"Valeur fieldOfView non valide.  La valeur doit être supérieure à 0 et inférieure à 180.",
      "fieldOfView の値が無効です。  値は 0 より大きく 180 より小さくなければなりません。", "fieldOfView 值无效。  该值必须大于 0 且小于 180。"}},
    {2183,
     {"Les valeurs d'échelle ne doivent pas être nulles.", "スケールの値を 0 にすることはできません。", "缩放值不能为零。"}},
    {2186, {"focalLength %1 non valide.", "focalLength %1 は無効です。", "focalLength %1 无效。"}},
    {2187,
     {"Style d'orientation %1 non valide.  La valeur doit être 'Orientation3D.EULER_ANGLES', 'Orientation3D.AXIS_ANGLE' ou 'Orientation3D.QUATERNION'.",
      "方向スタイル %1 は無効です。  値は 'Orientation3D.EULER_ANGLES'、'Orientation3D.AXIS_ANGLE'、'Orientation3D.QUATERNION' のいずれかである必要があります。",
      "方向样式 %1 无效。  值必须是 'Orientation3D.EULER_ANGLES'、'Orientation3D.AXIS_ANGLE' 或 'Orientation3D.QUATERNION' 之一。"}},
    {2188,
     {"Matrice brute non valide. La matrice doit être inversible.", "生の行列が無効です。行列は逆行列を持つ必要があります。",
      "原始矩阵无效。矩阵必须可逆。"}},
    {2189,
     {"Un objet Matrix3D ne peut pas être affecté à plusieurs objets DisplayObject.",
      "Matrix3D を複数の DisplayObject に割り当てることはできません。", "一个 Matrix3D 不能分配给多个 DisplayObject。"}},
    {2194, {"Le paramètre %1 ne peut pas être un Loader.", "パラメーター %1 を Loader にすることはできません。", "参数 %1 不能是 Loader。"}},
    {2196,
     {"Le paramètre %1 doit être un objet ne contenant que des valeurs String.",
      "パラメーター %1 は String 値だけを持つ Object である必要があります。", "参数 %1 必须是仅包含 String 值的 Object。"}},
    {3226,
     {"Impossible d'importer un fichier SWF lorsque LoaderContext.allowCodeImport est false.",
      "LoaderContext.allowCodeImport が false の場合、SWF ファイルを読み込むことはできません。",
      "LoaderContext.allowCodeImport 为 false 时无法导入 SWF 文件。"}},
    {3707,
     {"La propriété ne peut pas être définie hors du mode plein écran.", "このプロパティはフルスクリーンモード以外では設定できません。",
      "不能在非全屏模式下设置该属性。"}},
    {3722,
     {"L'événement Event.FRAME_LABEL ne peut être enregistré qu'auprès d'un objet FrameLabel.",
      "Event.FRAME_LABEL イベントは FrameLabel オブジェクトにのみ登録できます。", "Event.FRAME_LABEL 事件只能通过 FrameLabel 对象注册。"}},
    {3732,
     {"Le worker primordial ne peut pas être arrêté.", "プライモーディアルワーカーは終了できません。", "无法终止原始 worker。"}},
    {3733,
     {"Seul le worker émetteur d'un canal de messages peut y envoyer des messages.",
      "メッセージチャネルで送信できるのは、そのチャネルの送信側ワーカーだけです。", "只有消息通道的发送 worker 才能在该通道上发送。"}},
    {3734,
     {"Seul le worker récepteur d'un canal de messages peut y recevoir des messages.",
      "メッセージチャネルで受信できるのは、そのチャネルの受信側ワーカーだけです。", "只有消息通道的接收 worker 才能从该通道接收。"}},
    {3767,
     {"Le son est plus long que ce que le lecteur accepte.", "サウンドがプレーヤーで扱える長さを超えています。", "声音的长度超过了播放器所接受的长度。"}},
    {3783,
     {"Un objet Stage ne peut pas être ajouté comme enfant d'un autre objet.", "Stage オブジェクトを別のオブジェクトの子として追加することはできません。",
      "不能将 Stage 对象添加为另一个对象的子级。"}},
};

} // namespace

// Gives the text with its placeholders still in it; filling them is left to the caller. A
// translated result points at a string literal of the table, so it stays valid for the life of the
// program and must not be freed.
const char* PlayerErrorTextIn(int32_t id, int32_t language)
{
    // Fetched first because it serves twice: it decides whether the id is known, and it is the
    // fallback for every later miss. A table row whose id has no English text is therefore never
    // reached.
    const char* english = PlayerErrorText(id);
    // Null is passed on here for an unknown id. The range test also keeps language - 1 within the
    // columns: only 1 to 3 get past it, while 0, negative rows and 4 or more read English.
    if (!english || language <= 0 || language >= kPlayerErrorLanguages)
        return english;
    // Finds the first row whose id is not less than the one asked for, which is not yet a match.
    // Asking for 2004, which has no row, stops at the row of 2005.
    auto it = std::lower_bound(std::begin(kTranslatedPlayerErrors), std::end(kTranslatedPlayerErrors), id,
                               [](const TranslatedPlayerError& e, int32_t v) { return e.id < v; });
    // The end test must come before the id is read, as an id above the last row (3783) leaves the
    // iterator past the table. The equality test then rejects a neighbour: 2004 stops at 2005 and
    // reads English, while 2003 with language 2 matches and gives texts[1], the Japanese text.
    return it != std::end(kTranslatedPlayerErrors) && it->id == id ? it->texts[language - 1] : english;
}

// Builds the result in one pass over the English text, whatever the user's language. Arguments are
// copied into the result, so their views need to live only as long as the call. Inserted text is
// not scanned again, so a %1 inside an argument comes out as it is.
std::string FormatPlayerErrorText(int32_t id, std::initializer_list<std::string_view> args)
{
    const char* format = PlayerErrorText(id);
    std::string out;
    // The loop below dereferences the format at once, so an unknown id has to leave here, with the
    // empty string.
    if (!format)
        return out;
    // As the machine's message writer reads its formats: a % and the digit after it stand for
    // one argument.
    for (const char* p = format; *p; ++p) {
        // Copying byte by byte keeps multi-byte UTF-8 characters whole, since the byte of '%'
        // never occurs inside one.
        if (*p != '%') {
            out += *p;
            continue;
        }
        // A % that ends the text is dropped. Without this exit, the step over the digit would land
        // on the terminator and the loop's own step would go beyond it.
        if (!p[1])
            break;
        // Turns the digit into a zero-based index: '1' gives 0 and '2' gives 1, while '0' gives -1
        // and is refused by the test that follows.
        int32_t n = p[1] - '1';
        // The size is cast so that both sides of the comparison are signed. With a single
        // argument, %2 gives n = 1, which is not below 1, so nothing is added.
        if (n >= 0 && n < int32_t(args.size()))
            out += *(args.begin() + n);
        // Steps over the digit whether or not an argument was found, so an unfilled placeholder
        // vanishes whole and leaves no stray digit. Just one character is consumed: %12 is the
        // first argument followed by a plain "2".
        ++p;
    }
    return out;
}

// Counts rows, not texts: an id counts once, whatever the number of its languages. It is the
// exclusive upper bound for the index of PlayerTranslatedErrorId.
int32_t PlayerTranslatedErrorCount() { return int32_t(std::size(kTranslatedPlayerErrors)); }

// The index is not checked, so it must be at least 0 and below PlayerTranslatedErrorCount().
// Walking it upwards yields the ids in ascending order, beginning with 2000 at index 0.
int32_t PlayerTranslatedErrorId(int32_t index) { return kTranslatedPlayerErrors[index].id; }

// The result is always a row that PlayerErrorTextIn accepts, so it can be passed straight on: "ja"
// gives 2, which reads texts[1]. The row numbers here must stay in step with the column order of
// the table.
int32_t PlayerErrorLanguageForCode(const char* code)
{
    // Must precede the comparisons, because making a string_view from a null pointer is undefined
    // behaviour.
    if (!code)
        return 0;
    // Compared exactly: a regional form other than Simplified Chinese reads English.
    static constexpr std::pair<std::string_view, int32_t> kRows[] = {{"en", 0}, {"fr", 1}, {"ja", 2}, {"zh-CN", 3}};
    // The whole string has to match, case included: "zh", "fr-CA" and "FR" all miss, and so does
    // the empty string.
    for (const auto& [name, row] : kRows)
        if (name == code)
            return row;
    // An unknown code gives the same 0 as "en", so the caller cannot tell the two apart.
    return 0;
}

} // namespace kestrel_api
