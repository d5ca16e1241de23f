// The parameters screen: layout, load, validation, save and hand-off.

#include "params/Cli_fis06210.h"

#include <stdexcept>

#include "contracts/rdm_dime_sc.h"
#include "export/Cli_fis06200.h"
#include "params/code_tables.h"
#include "params/param_values.h"
#include "platform/library/dialogs.h"
#include "platform/library/utils.h"
#include "platform/ui/application.h"

namespace dimesc {

// CriaParamDimeSc sets this after CreateForm has returned, so code that runs while the screen is
// being created must use its own this pointer.
TfrmParamDimeSc* frmParamDimeSc = nullptr;
std::string stIDRegistro;

using namespace ui;
namespace p = contract::param;

namespace {

constexpr int LabelLeft = 6;
constexpr int ControlLeft = 162;
constexpr int ListWidth = 471;

// Lays out one caption and control pair. The label is 13 high, so a shift of 4 centres it beside
// the 21-high control: a row at top 41 puts the label at 45 to 58 and the control at 41 to 62. The
// label is 162 - 6 - 6 = 150 wide, which leaves a gap of 6 before the control.
void placeRow(TLabel& label, const std::string& caption, TControl& control, int top, int width) {
    label.setCaption(caption);
    label.setFont(TFont{true, 8});
    // A label's text stands level with the text in its control, which is 21 high.
    label.setBounds(LabelLeft, top + 4, ControlLeft - LabelLeft - 6, 13);
    control.setBounds(ControlLeft, top, width, 21);
}

void digitEdit(TEdit& edit) {
    edit.setMaxLength(5);
    edit.setColor(clInfoBk);
}

// The drop-down-list style rules out free typing. Saving relies on this, because it cuts the code
// from the front of the chosen text.
void codeList(TComboBox& list, const CodeList& codes) {
    list.setStyle(csDropDownList);
    list.setItems(codes.items);
    list.setColor(clInfoBk);
}

// The two typed fields take digits only; Backspace and Enter still pass.
void keepDigitsOnly(char32_t& key) {
    const bool digit = key >= U'0' && key <= U'9';
    if (!digit && key != U'\b' && key != U'\r') {
        // A key set to zero is treated by the toolkit as consumed, so the character never reaches
        // the edit.
        key = 0;
    }
}

// Gives access to the export screen and turns a null pointer into an exception with a clear
// message. Loading, validation, saving and the module's entry function all reach that screen
// through here.
TfrmDimeSC& exportScreen() {
    if (frmDimeSC == nullptr) {
        throw std::logic_error("A tela de exportação da DIME - SC não está aberta.");
    }
    return *frmDimeSC;
}

} // namespace

// Builds the controls, the dataset fields and the event links, but reads no data. The record is
// fetched later in FormCreate, which needs the fields to exist by then.
TfrmParamDimeSc::TfrmParamDimeSc(TComponent* owner) : lib::TfrmRotiGeral(owner, "frmParamDimeSc") {
    createLayout();
    createDataset();
    connectHandlers();
}

// A newer screen may already have taken over the exported pointer. Comparing it with this leaves
// the newer screen's pointer in place when an older one is destroyed.
TfrmParamDimeSc::~TfrmParamDimeSc() {
    // The exported pointer must not outlive the screen it names.
    if (frmParamDimeSc == this) {
        frmParamDimeSc = nullptr;
    }
}

void TfrmParamDimeSc::createLayout() {
    setCaption("Parâmetros Gerais - DIME -SC");
    setClientWidth(696);
    setClientHeight(342);
    setHelpContext(10911600);
    lblCodTela.setCaption("FIS06210");
    lblCodTela.setBounds(1, 322, 54, 13);

    grbDadosRel.setWidth(641);
    grbDadosRel.setAlign(alLeft);
    panMenu.setAlign(alClient);
    panBotoes.setAlign(alTop);
    panBotoes.setHeight(80);

    placeRow(lblEmpresa, "Empresa", dbeEmpresa, 14, 308);
    lblEmpresa.setEnabled(false);
    dbeEmpresa.setEnabled(false);
    dbeEmpresa.setColor(cl3DLight);

    placeRow(lblClasVenc, "Classe de Vencimento", edtClasVenc, 41, 43);
    digitEdit(edtClasVenc);
    placeRow(lblTrab, "Número de trabalhadores", edtNmTrab, 63, 100);
    digitEdit(edtNmTrab);

    // Ties a label and a list to their code table. The references point at members of this screen
    // and at static tables, so the rows cost no copies.
    struct ListRow {
        TLabel& label;
        TComboBox& list;
        const CodeList& codes;
        int top;
    };
    // The tops are written out because the spacing is uneven: 87 to 110 is 23, but 133 to 155 is
    // 22.
    const ListRow lists[] = {
        {lblTipoDeclaracao, cbbTipoDeclaracao, cbbTipoDeclaracaoList(), 87},
        {lblRegime, cbbRegime, cbbRegimeList(), 110},
        {lblConsolidada, cbbConsolidada, cbbConsolidadaList(), 133},
        {lblCentralizada, cbbCentralizada, cbbCentralizadaList(), 155},
        {lblMovimento, cbbMovimento, cbbMovimentoList(), 178},
        {lblTributario, cbbTributario, cbbTributarioList(), 201},
        {lblEscContabil, cbbEscContabil, cbbEscContabilList(), 224},
        {lblIncentivoFiscal, cbbIncentivoFiscal, cbbIncentivoFiscalList(), 247},
        {lblInventario, cbbInventario, cbbInventarioList(), 269},
        {lblTpAtividade, cbbTpAtividade, cbbTpAtividadeList(), 294},
    };
    for (const ListRow& row : lists) {
        placeRow(row.label, std::string(row.codes.label), row.list, row.top, ListWidth);
        codeList(row.list, row.codes);
    }

    // The disabled company field takes position 0, and the twelve inputs follow as 1 to 12.
    int order = 0;
    dbeEmpresa.setTabOrder(order++);
    for (TWinControl* input : inputsInOrder()) {
        input->setTabOrder(order++);
        input->setTabStop(true);
    }
}

// Field names and sizes come from the contract's record description. The names that stored and
// writeRecord look up must therefore exist there.
void TfrmParamDimeSc::createDataset() {
    for (const p::Field& field : p::Record) {
        cdsParam.addField(std::string(field.name), field.size);
    }
    // Confirm reads the dataset's state through this link, so it must be in place before the first
    // click.
    dtsParam.setDataSet(&cdsParam);
}

// The lambdas keep a bare this pointer. The controls they are attached to are members of the same
// screen, so neither outlasts the other.
void TfrmParamDimeSc::connectHandlers() {
    // This screen keeps the base screen's destroy handler switched off.
    OnDestroy = nullptr;
    OnKeyDown = [this](TObject& s, int& key, TShiftState shift) { FormKeyDown(s, key, shift); };
    OnKeyPress = [this](TObject& s, char32_t& key) { FormKeyPress(s, key); };
    sbtConfirma.OnClick = [this](TObject& s) { sbtConfirmaClick(s); };
    edtClasVenc.OnExit = [this](TObject& s) { edtClasVencExit(s); };
    edtClasVenc.OnKeyPress = [this](TObject& s, char32_t& key) { edtClasVencKeyPress(s, key); };
    edtNmTrab.OnKeyPress = [this](TObject& s, char32_t& key) { edtNmTrabKeyPress(s, key); };
}

std::array<TWinControl*, TfrmParamDimeSc::InputCount> TfrmParamDimeSc::inputsInOrder() {
    return {&edtClasVenc,    &edtNmTrab,          &cbbTipoDeclaracao, &cbbRegime,
            &cbbConsolidada, &cbbCentralizada,    &cbbMovimento,      &cbbTributario,
            &cbbEscContabil, &cbbIncentivoFiscal, &cbbInventario,     &cbbTpAtividade};
}

// Each position must match inputsInOrder, because Vd_Param pairs the two arrays by index with its
// message keys, and FormClose pairs these texts with the parameter values. Index 2, for example,
// is cbbTipoDeclaracao, with the key Tipo_Dec. The array sizes catch an extra entry but not two
// swapped ones.
std::array<std::string, TfrmParamDimeSc::InputCount> TfrmParamDimeSc::shownTexts() const {
    return {edtClasVenc.Text(),        edtNmTrab.Text(),      cbbTipoDeclaracao.Text(),
            cbbRegime.Text(),          cbbConsolidada.Text(), cbbCentralizada.Text(),
            cbbMovimento.Text(),       cbbTributario.Text(),  cbbEscContabil.Text(),
            cbbIncentivoFiscal.Text(), cbbInventario.Text(),  cbbTpAtividade.Text()};
}

// EAbort ends the creation quietly, while other standard exceptions are displayed. Neither leaves
// this method, so the caller carries on with a screen that may be only partly filled.
void TfrmParamDimeSc::DoCreate() {
    try {
        lib::TfrmRotiGeral::DoCreate();
    } catch (const EAbort&) {
    } catch (const std::exception& error) {
        Application().HandleException(error);
    }
}

void TfrmParamDimeSc::FormCreate(TObject& sender) {
    lib::TfrmRotiGeral::FormCreate(sender);
    TfrmDimeSC& owner = exportScreen();
    // The guard also hides the wait window when the load fails.
    lib::WaitWindowGuard wait(Application().MainForm(), 0);
    // Filled before the server call, so the company is shown even when the load fails.
    dbeEmpresa.setText(owner.medCdEmpresa.Text() + " - " + owner.edtNmEmpresa.Text());
    cdsParam.setData(owner.netArqDig.AppServer().call(
        std::string(contract::method::GetParam),
        {net::Arg::val(owner.medCdEmpresa.Text()), net::Arg::val(owner.edtNrInscricao.Text())}));
    wait.hide();
    // An empty reply means there is no stored record yet: the inputs stay as created, and Confirm
    // will insert a row instead of editing one.
    if (!cdsParam.IsEmpty()) {
        loadRecord();
    }
}

std::string TfrmParamDimeSc::stored(std::string_view field) const {
    return cdsParam.FieldByName(field).AsString();
}

// A blank or unknown code leaves the list's selection untouched. For the regime list, a stored 7
// selects index 3, since the codes run 1, 2, 3, 7, 9.
void TfrmParamDimeSc::selectStored(TComboBox& list, const CodeList& codes) {
    if (const auto item = itemForStoredCode(codes, stored(codes.field))) {
        list.setItemIndex(*item);
    }
}

// The activity type comes last: a stored text that is no whole number ends the load here, with every
// other control already filled.
void TfrmParamDimeSc::loadRecord() {
    selectStored(cbbTipoDeclaracao, cbbTipoDeclaracaoList());
    selectStored(cbbRegime, cbbRegimeList());
    edtClasVenc.setText(stored(p::STCLASSE));
    selectStored(cbbConsolidada, cbbConsolidadaList());
    selectStored(cbbCentralizada, cbbCentralizadaList());
    edtNmTrab.setText(stored(p::STNUMTRAB));
    selectStored(cbbMovimento, cbbMovimentoList());
    selectStored(cbbTributario, cbbTributarioList());
    selectStored(cbbEscContabil, cbbEscContabilList());
    selectStored(cbbIncentivoFiscal, cbbIncentivoFiscalList());
    selectStored(cbbInventario, cbbInventarioList());
    if (const auto item = itemForStoredActivity(stored(p::STTPATIVIDADE))) {
        cbbTpAtividade.setItemIndex(*item);
    }
}

void TfrmParamDimeSc::FormActivate(TObject& sender) {
    lib::TfrmRotiGeral::FormActivate(sender);
    Repaint();
}

// Return goes through the button's own click, so the keyboard and the mouse share the same
// validation and save path.
void TfrmParamDimeSc::FormKeyDown(TObject&, int& key, TShiftState) {
    if (key == VK_RETURN) {
        sbtConfirma.Click();
    }
}

// The character 1b is Escape, which acts as a click on Cancel.
void TfrmParamDimeSc::FormKeyPress(TObject&, char32_t& key) {
    if (key == U'\x1b') {
        sbtCancel.Click();
    }
}

// Reformats the class when focus leaves the field, using the same length of 5 that digitEdit sets
// as the typing limit.
void TfrmParamDimeSc::edtClasVencExit(TObject&) {
    edtClasVenc.setText(lib::Ajusta(edtClasVenc.Text(), 5));
}

void TfrmParamDimeSc::edtClasVencKeyPress(TObject&, char32_t& key) {
    keepDigitsOnly(key);
}

void TfrmParamDimeSc::edtNmTrabKeyPress(TObject&, char32_t& key) {
    keepDigitsOnly(key);
}

// Checks the inputs in screen order for empty text. It returns no result: sbtConfirmaClick goes
// straight on to save after this call, so a refusal depends on MensErro leaving by exception.
void TfrmParamDimeSc::Vd_Param() {
    static constexpr std::array<const char*, InputCount> keys{
        "ClasVenc", "Inf_Trab", "Tipo_Dec",    "Reg_Inf",     "Cons_Inf",   "Centr_Inf",
        "Mov_Inf",  "Trib_Inf", "EscCont_Inf", "IncFisc_Inf", "Invent_Inf", "TpAtividade_Inf"};
    const auto texts = shownTexts();
    const auto inputs = inputsInOrder();
    for (std::size_t i = 0; i < InputCount; ++i) {
        if (lib::EmptyString(texts[i])) {
            // Focus moves before the message is raised, so the user is already on the empty input
            // if MensErro does not return.
            inputs[i]->SetFocus();
            lib::MensErro(exportScreen().msgPadrao.Msg(keys[i]), true);
        }
    }
}

// The company and registration are rewritten from the export screen, also on an edited row.
void TfrmParamDimeSc::writeRecord() {
    const TfrmDimeSC& owner = exportScreen();
    // Values are written as text. For the lists, only the code at the front of the item is stored:
    // the regime item starting "7 - " is saved as 7, and the activity item starting "003 - " as
    // 003.
    const auto set = [this](std::string_view field, const std::string& value) {
        cdsParam.FieldByName(field).setAsString(value);
    };
    set(p::CDEMPRESA, owner.medCdEmpresa.Text());
    set(p::CDINSCRICAO, owner.edtNrInscricao.Text());
    set(p::STCLASSE, edtClasVenc.Text());
    set(p::STNUMTRAB, edtNmTrab.Text());
    set(p::STTIPODECLARACAO, storedCodeOfItem(cbbTipoDeclaracao.Text()));
    set(p::STTIPOREGIME, storedCodeOfItem(cbbRegime.Text()));
    set(p::STCONSOLIDADA, storedCodeOfItem(cbbConsolidada.Text()));
    set(p::STCENTRALIZADA, storedCodeOfItem(cbbCentralizada.Text()));
    set(p::STMOVIMENTO, storedCodeOfItem(cbbMovimento.Text()));
    set(p::STTRIBUTARIO, storedCodeOfItem(cbbTributario.Text()));
    set(p::STESCCONTABIL, storedCodeOfItem(cbbEscContabil.Text()));
    set(p::STINCFISCAL, storedCodeOfItem(cbbIncentivoFiscal.Text()));
    set(p::STGERINVENTARIO, storedCodeOfItem(cbbInventario.Text()));
    set(p::STTPATIVIDADE, storedActivityOfItem(cbbTpAtividade.Text()));
}

void TfrmParamDimeSc::sendChanges() {
    lib::WaitWindowGuard wait(Application().MainForm(), 0);
    // With no logged changes the server is not called, and Confirm simply goes on to close the
    // screen.
    if (cdsParam.ChangeCount() > 0) {
        exportScreen().netArqDig.AppServer().call(std::string(contract::method::SetParam),
                                                  {net::Arg::val(cdsParam.Delta())});
    }
}

// A failed send leaves the row posted with its change log, so the next Confirm edits the same row and
// sends the accumulated changes; the screen stays open.
void TfrmParamDimeSc::sbtConfirmaClick(TObject&) {
    Vd_Param();
    // A dataset already inserting or editing keeps its open row. This happens when an earlier
    // Confirm failed between opening the row and posting it; a second Insert or Edit is then not
    // wanted.
    if (dtsParam.State() == data::dsBrowse) {
        if (cdsParam.IsEmpty()) {
            cdsParam.Insert();
        } else {
            cdsParam.Edit();
        }
    }
    writeRecord();
    // Posting must come before sending, because the delta carries posted changes. An exception in
    // either step skips Close.
    cdsParam.Post();
    sendChanges();
    Close();
}

// Whatever closes the screen, what it shows becomes the parameter values of the next export.
void TfrmParamDimeSc::FormClose(TObject& sender, TCloseAction& action) {
    lib::TfrmRotiGeral::FormClose(sender, action);
    // Keeps the loop below within both arrays if an input or a parameter value is added on one
    // side only.
    static_assert(InputCount == ParamValueCount);
    // The whole item text is handed over, such as "2 - Normal", not the short code that
    // writeRecord stores.
    const auto texts = shownTexts();
    for (std::size_t i = 0; i < InputCount; ++i) {
        *paramValuesInOrder()[i] = texts[i];
    }
}

} // namespace dimesc

void CriaParamDimeSc() {
    using namespace dimesc;
    // Called for its check alone. The same exception raised inside FormCreate would be caught by
    // DoCreate and the screen would open anyway; here it stops the call before any screen is
    // created.
    exportScreen();
    frmParamDimeSc = ui::Application().CreateForm<TfrmParamDimeSc>();
    frmParamDimeSc->ShowModal();
}
