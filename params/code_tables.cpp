/*
 * Holds the fixed choices of the parameters screen and translates between a stored code and a list
 * position. Each item starts with its code, which is what both directions work on: loading
 * compares the stored value with that prefix, and saving cuts the prefix off again. The prefix is
 * one character long, except for activity types, where it is three digits. The tables are built on
 * first use and then shared by reference.
 */
#include "params/code_tables.h"

#include "contracts/rdm_dime_sc.h"
#include "platform/library/utils.h"

namespace dimesc {

namespace p = contract::param;

// The static table is built once and lives until the program ends, so callers may keep the
// reference. The blank at the end of the third item is part of the text handed over when the
// screen closes.
const CodeList& cbbTipoDeclaracaoList() {
    static const CodeList list{
        "cbbTipoDeclaracao",
        "Tipo de Declaração",
        p::STTIPODECLARACAO,
        {"1 - Normal", "2 - Encerramento de Atividades", "3 - Saída do Regime de Estimativa Fiscal "}};
    return list;
}

// The codes jump from 3 to 7 and then 9, so a position cannot be worked out from a code: 9 sits at
// index 4.
const CodeList& cbbRegimeList() {
    static const CodeList list{
        "cbbRegime",
        "Regime de Apuração",
        p::STTIPOREGIME,
        {"1 - Simples", "2 - Normal", "3 - Estimativa", "7 - Bares, Restaurantes e Similares",
         "9 - Produtor Primário (se o declarante tiver inscrição de produtor primário)"}};
    return list;
}

const CodeList& cbbConsolidadaList() {
    static const CodeList list{"cbbConsolidada",
                               "Apuração Consolidada",
                               p::STCONSOLIDADA,
                               {"1 - Não é apuração consolidada", "2 - É estabelecimento consolidador",
                                "3 - É estabelecimento consolidado"}};
    return list;
}

const CodeList& cbbCentralizadaList() {
    static const CodeList list{"cbbCentralizada",
                               "Apuração Centralizada",
                               p::STCENTRALIZADA,
                               {"1 - Não é apuração centralizada ou não está enquadrado no Simples",
                                "2 - É o estabelecimento centralizador",
                                "3 - É estabelecimento centralizado"}};
    return list;
}

const CodeList& cbbMovimentoList() {
    static const CodeList list{
        "cbbMovimento",
        "Movimento",
        p::STMOVIMENTO,
        {"1 - Sem movimento e sem saldos", "2 - Sem movimento e com saldos", "3 - Com movimento"}};
    return list;
}

const CodeList& cbbTributarioList() {
    static const CodeList list{"cbbTributario",
                               "Substituto Tributário",
                               p::STTRIBUTARIO,
                               {"1 - Sim", "2 - Não", "3 - Substituído solidário"}};
    return list;
}

const CodeList& cbbEscContabilList() {
    static const CodeList list{"cbbEscContabil",
                               "Escrita Contábil",
                               p::STESCCONTABIL,
                               {"1 - Sim é o estabelecimento principal", "2 - Não",
                                "3 - Sim, dados informados no estabelecimento principal"}};
    return list;
}

const CodeList& cbbIncentivoFiscalList() {
    static const CodeList list{"cbbIncentivoFiscal",
                               "Incentivo Fiscal",
                               p::STINCFISCAL,
                               {"1 - Sim", "2 - Não", "3 - Não utilizado 04/2008"}};
    return list;
}

const CodeList& cbbInventarioList() {
    static const CodeList list{
        "cbbInventario", "Gerar Inventário", p::STGERINVENTARIO, {"1 - Sim", "2 - Não"}};
    return list;
}

// Every item must begin with three digits, because itemForStoredActivity converts them to a
// number. The codes have gaps: 501 is at index 8 and 901 at index 10. Neighbouring literals
// without a comma between them join into one item, so a stray comma would split an entry and shift
// those after it.
const CodeList& cbbTpAtividadeList() {
    static const CodeList list{
        "cbbTpAtividade",
        "Tipo de Atividade",
        p::STTPATIVIDADE,
        {"001 - Prestador de Serviços de Transporte", "002 - Prestador de Serviços de Telecomunicações",
         "003 - Fornecedor de Energia Elétrica por Demanda Contratada",
         "004 - Distribuidor de Energia Elétrica a Consumidor", "005 - Fornecedor de Gás Natural",
         "006 - Opera com Marketing Direto",
         "007 - Depósito ou Centro de Distribuição ou efetua entrega de mercadoria vendida por outro  "
         "estabelecimento do mesmo titular",
         "008 - Fornecedor de Alimentos Preparados",
         "501 - Autoriza a Remessa de mercadorias ao varejo ou pronta entrega através de Central Integrada "
         "de "
         "Distribuição",
         "502 - Autoriza que as operações de venda utilize demonstrativo auxiliar específico para "
         "escrituração "
         "do Livro de Saídas",
         "901 - Informa percentual de rateio de VA por acordo entre municípios "}};
    return list;
}

// Adding a list means raising CodeListCount as well. A count above the number of entries would
// leave null pointers at the end of the array.
const std::array<const CodeList*, CodeListCount>& codeLists() {
    static const std::array<const CodeList*, CodeListCount> lists{
        &cbbTipoDeclaracaoList(), &cbbRegimeList(),     &cbbConsolidadaList(), &cbbCentralizadaList(),
        &cbbMovimentoList(),      &cbbTributarioList(), &cbbEscContabilList(), &cbbIncentivoFiscalList(),
        &cbbInventarioList(),     &cbbTpAtividadeList()};
    return lists;
}

std::optional<int> itemForStoredCode(const CodeList& list, const std::string& stored) {
    // Calling front on an empty string is undefined, so a blank value has to leave here. The items
    // themselves must not be empty for the same reason.
    if (stored.empty()) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < list.items.size(); ++i) {
        if (list.items[i].front() == stored.front()) {
            return static_cast<int>(i);
        }
    }
    return std::nullopt;
}

namespace {

// Larger than any activity code: a stored number beyond what StrToInt holds selects nothing.
constexpr long ActivityValueCap = 1000000000;

// The stored activity read as a whole number of any length. Leading zeros are dropped before the
// platform's conversion, whose limit is on digits, so 0000000001 reads 1; a value too large for it is
// capped, and so still selects nothing. A text that is no whole number raises the conversion error.
long activityValue(const std::string& stored) {
    const std::string text = lib::Trim(stored);
    // The sign is set aside so that the digit check and the zero stripping see digits alone.
    const std::size_t sign = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
    const std::string digits = text.substr(sign);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) {
        return lib::StrToInt(stored); // no whole number: the platform's conversion error
    }
    // For "-0012" the digits are "0012" and the significant part is "12", so "-12" is converted. A
    // text of zeros alone finds no significant digit and becomes "0".
    const std::size_t firstSignificant = digits.find_first_not_of('0');
    const std::string significant =
        firstSignificant == std::string::npos ? "0" : digits.substr(firstSignificant);
    // Nine digits reach at most 999999999, which fits a 32-bit integer. A longer value such as
    // 1234567890 becomes the cap, which no three-digit code can equal.
    if (significant.size() > 9) {
        return sign == 1 && text[0] == '-' ? -ActivityValueCap : ActivityValueCap;
    }
    return lib::StrToInt(text.substr(0, sign) + significant);
}

} // namespace

// Blank text has to be caught before activityValue, which raises an error for text without digits.
std::optional<int> itemForStoredActivity(const std::string& stored) {
    if (lib::EmptyString(stored)) {
        return std::nullopt;
    }
    const long value = activityValue(stored);
    const auto& items = cbbTpAtividadeList().items;
    for (std::size_t i = 0; i < items.size(); ++i) {
        // Both sides are compared as numbers, so a stored "0501" reads as 501 and selects index 8.
        // A negative or unlisted number matches nothing.
        if (lib::StrToInt(items[i].substr(0, 3)) == value) {
            return static_cast<int>(i);
        }
    }
    return std::nullopt;
}

// Positions count from 1. The result loads back to the same item: "7" from the regime list finds
// index 3 again through itemForStoredCode.
std::string storedCodeOfItem(const std::string& itemText) {
    return lib::Copy(itemText, 1, 1);
}

// The leading zeros are kept, so the item at index 2 is stored as "003"; loading reads that as 3
// and selects index 2 again.
std::string storedActivityOfItem(const std::string& itemText) {
    return lib::Copy(itemText, 1, 3);
}

} // namespace dimesc
