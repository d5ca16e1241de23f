// The export screen's controls with their settings, its lookup queries and its datasets.

#include "contracts/rdm_dime_sc.h"
#include "export/Cli_fis06200.h"
#include "export/message_catalogue.h"

namespace dimesc {

using namespace ui;

namespace {

void place(TControl& control, int left, int top, int width, int height) {
    control.setBounds(left, top, width, height);
}

// `top` is the top of the row, the same value the field beside it gets. The 3 added here centres
// the 13-pixel text roughly on a 21-pixel field: for the row at 16 the text covers 19 to 32 and
// the field 16 to 37.
void label(TLabel& lbl, const char* caption, int left, int top, int width = 90) {
    lbl.setCaption(caption);
    place(lbl, left, top + 3, width, 13);
}

// The length must agree with the number of digits in the mask. Bounds are not set here, so each
// caller places the field itself.
void codeEdit(TMaskEdit& edit, const char* mask, int maxLength, TColor color) {
    edit.setEditMask(mask);
    edit.setMaxLength(maxLength);
    edit.setColor(color);
}

// A display box for the name that belongs to a code: it is disabled and coloured like the form, so
// the user cannot type into it.
void nameBox(TEdit& edit, int left, int top, int width) {
    edit.setEnabled(false);
    edit.setColor(clBtnFace);
    place(edit, left, top, width, 21);
}

// The button keeps the address of `associate`, the field its lookup serves, so that field must
// live as long as the button. Both are members of the screen. `emptyError` is the text for a
// lookup that finds no rows.
void lookupButton(lib::TBtnPesquisa& button, TControl& associate, const char* title, const char* emptyError,
                  int left, int top) {
    button.Associate = &associate;
    button.Title = title;
    button.EmptyError = emptyError;
    button.setHint("Pesquisar");
    button.setShowHint(true);
    button.setGlyph("search");
    place(button, left, top, 21, 21);
}

// These fields hold a month, with the day hidden. The day in their value therefore means nothing
// to the user, and the export run replaces it with the first or the last day of the month. The
// colour is left to the caller.
void monthEdit(lib::TDateEditPlus& edit) {
    edit.setShowDia(false);
    edit.setEditStyle(lib::desUpDown);
    edit.setValidDateColor(clBlue);
    edit.setFocusButton(false);
    edit.setSaveTime(false);
}

} // namespace

// The handlers are connected last, so that no value set while the controls and datasets are built
// can run a handler on a half-built screen.
TfrmDimeSC::TfrmDimeSC(TComponent* owner) : lib::TfrmPadrImportExport(owner, "frmDimeSC") {
    createLayout();
    createQueries();
    createDatasets();
    connectHandlers();
}

void TfrmDimeSC::createLayout() {
    setCaption("DIME - SC");
    setClientWidth(567);
    setClientHeight(400);
    // The checks and the export run look their messages up here by key, such as "Arq_Inf", so the
    // lines must be loaded before any handler runs.
    msgPadrao.setLines(messageCatalogueLines());
    lblCodTela.setCaption("FIS06200");
    place(lblCodTela, 1, 380, 52, 13);

    // The group takes 514 of the 567 pixels of client width, which leaves 53 for the menu panel
    // and its buttons.
    grbDadosRel.setWidth(514);
    grbDadosRel.setAlign(alLeft);
    panMenu.setAlign(alClient);
    panBotoes.setAlign(alTop);
    panBotoes.setHeight(80);
    // No progress bar is shown: the panel lies below the visible area.
    place(panProgresso, 0, 420, 567, 30);
    pgbProgresso.setVisible(false);

    // The rows of this group are 26 pixels apart: 16, 42, 68, 94, 120. Within a row each part
    // starts just after the one before: the code field covers 110 to 140, the button 142 to 163,
    // and the name box starts at 166. A wider field means moving everything to its right.
    label(lblImposto, "Imposto", 8, 16);
    codeEdit(medCdImposto, "99;0; ", 2, clInfoBk);
    place(medCdImposto, 110, 16, 30, 21);
    lookupButton(btpImposto, medCdImposto, "Imposto", "Não há imposto cadastrado.", 142, 16);
    nameBox(edtNmImposto, 166, 16, 120);

    label(lblEmpresa, "Empresa", 8, 42);
    codeEdit(medCdEmpresa, "99;0; ", 2, clInfoBk);
    place(medCdEmpresa, 110, 42, 30, 21);
    lookupButton(btpEmpresa, medCdEmpresa, "Empresa", "Não há empresa cadastrada.", 142, 42);
    nameBox(edtNmEmpresa, 166, 42, 330);

    // The label, the field and the button of this row all start disabled. The lookup depends on
    // the company entered in the row above, as the button's message says.
    label(lblInscricao, "Inscrição", 8, 68);
    lblInscricao.setEnabled(false);
    edtNrInscricao.setMaxLength(16);
    edtNrInscricao.setColor(clInfoBk);
    edtNrInscricao.setEnabled(false);
    place(edtNrInscricao, 110, 68, 130, 21);
    lookupButton(btpInscricao, edtNrInscricao, "Inscrição",
                 "Não há inscrição cadastrada para a empresa informada.", 242, 68);
    btpInscricao.setEnabled(false);

    label(Label3, "Referência", 8, 94);
    Label3.setFocusControl(&depMesInicial);
    monthEdit(depMesInicial);
    depMesInicial.setColor(clInfoBk);
    place(depMesInicial, 110, 94, 80, 21);
    label(Label4, "a", 198, 94, 10);
    monthEdit(depMesFinal);
    depMesFinal.setColor(clInfoBk);
    place(depMesFinal, 214, 94, 80, 21);

    label(lblLivroMag, "Livro Magnético", 8, 120);
    // The one code field that does not get the clInfoBk colour. Its ten mask digits match the
    // length of 10.
    codeEdit(medCdLivroMag, "9999999999;0; ", 10, clDefault);
    place(medCdLivroMag, 110, 120, 90, 21);
    lookupButton(BtnLivroMag, medCdLivroMag, "Livro Magnético", "Não há livro magnetico cadastrado.", 202,
                 120);
    nameBox(edtNmLivroMag, 226, 120, 270);

    GroupBox1.setCaption("Dados Contábeis");
    place(GroupBox1, 8, 148, 498, 198);
    chkBalancoPat.setCaption("Gera Registros de Balanço Patrimonial");
    // Unchecked agrees with FormCreate, which disables the statement codes, their buttons and the
    // accounting month. While the box is off, the export skips the checks of these fields and
    // sends "N".
    chkBalancoPat.setChecked(false);
    place(chkBalancoPat, 12, 18, 280, 17);
    grbDre.setCaption("Demonstrativos de Resultado");
    place(grbDre, 8, 40, 482, 122);

    // Holds references to the screen's own controls and serves only the loop below. The caption
    // doubles as the title of the lookup.
    struct StatementRow {
        TLabel& lbl;
        const char* caption;
        TMaskEdit& code;
        lib::TBtnPesquisa& button;
        TEdit& name;
    };
    const StatementRow rows[] = {
        {lblAtivo, "Ativo", medAtivo, btpAtivo, edtNmAtivo},
        {lblPassivo, "Passivo", medPassivo, btpPassivo, edtNmPassivo},
        {lblDre, "Demonstração de Resultado", medDre, btpDre, edtNmDre},
        {lblDespesas, "Detalhamento das Despesas", medDespesas, btpDespesas, edtNmDespesas},
    };
    // The rows land at 18, 43, 68 and 93, so the last field ends at 114, inside the 122 pixels of
    // grbDre. A fifth row would end at 139 and needs a taller box.
    int top = 18;
    for (const auto& row : rows) {
        label(row.lbl, row.caption, 8, top, 170);
        // The middle part of this mask is 1, where the tax and company codes have 0. The export
        // run trims these four texts before it sends them.
        codeEdit(row.code, "99;1; ", 2, clInfoBk);
        place(row.code, 182, top, 30, 21);
        lookupButton(row.button, row.code, row.caption, "Não existe demonstrativos cadastrados.", 214, top);
        // All four buttons share one data source, and so one set of rows. Only its address is
        // taken here; createDatasets attaches the dataset afterwards.
        row.button.DataSource = &dtsDemonstrativos;
        nameBox(row.name, 238, top, 236);
        top += 25;
    }
    label(lblDtContab, "Data de referência contábil", 16, 168, 170);
    monthEdit(depDtContab);
    place(depDtContab, 190, 168, 80, 21);

    label(Label1, "Nome do Arquivo", 8, 356);
    edtNmArquivo.setMaxLength(16);
    edtNmArquivo.setColor(clInfoBk);
    place(edtNmArquivo, 110, 356, 130, 21);

    sbtParam.setHint("Parâmetros Gerais - DIME -SC");
    sbtParam.setShowHint(true);
    sbtParam.setGlyph("params");
    place(sbtParam, 4, 40, 32, 32);

    // Tab order: tax, company, registration, months, book, the accounting group (statements, month,
    // then the check box), file name.
    int order = 0;
    for (TControl* control :
         std::initializer_list<TControl*>{&medCdImposto, &medCdEmpresa, &edtNrInscricao, &depMesInicial,
                                          &depMesFinal, &medCdLivroMag, &GroupBox1, &edtNmArquivo}) {
        control->setTabOrder(order++);
        control->setTabStop(true);
    }
    // Tab order counts from 0 again inside each container, so these numbers do not clash with
    // those given above: these three are ordered within GroupBox1, and the four codes below within
    // grbDre.
    grbDre.setTabOrder(0);
    depDtContab.setTabOrder(1);
    chkBalancoPat.setTabOrder(2);
    order = 0;
    for (TControl* control :
         std::initializer_list<TControl*>{&medAtivo, &medPassivo, &medDre, &medDespesas}) {
        control->setTabOrder(order++);
    }
    for (TEdit* box : {&edtNmImposto, &edtNmEmpresa, &edtNmLivroMag, &edtNmAtivo, &edtNmPassivo, &edtNmDre,
                       &edtNmDespesas}) {
        box->setTabStop(false);
    }
}

} // namespace dimesc

namespace dimesc {

using namespace ui;
namespace c = contract;

// Names and sizes come from the contract shared with the server. writePage finds the line's text
// by the name DSREGARQMAG, and DSREGARQMAGSize is also the longest line the declaration file
// accepts.
void TfrmDimeSC::createDatasets() {
    cdsRegistros.addField(c::registro::NRSEQARQMAG, c::registro::NRSEQARQMAGSize);
    cdsRegistros.addField(c::registro::NRORDREGARQ, c::registro::NRORDREGARQSize);
    cdsRegistros.addField(c::registro::DSREGARQMAG, c::registro::DSREGARQMAGSize);

    cdsDemonstrativos.addField(c::tipodemo::CDTIPODEMO, c::tipodemo::CDTIPODEMOSize, "Código");
    cdsDemonstrativos.addField(c::tipodemo::NMTIPODEMO, c::tipodemo::NMTIPODEMOSize, "Nome");
    dtsDemonstrativos.setDataSet(&cdsDemonstrativos);

    cdsLivroMag.addField(c::livromag::CDLIVROMAG, c::livromag::CDLIVROMAGSize, "Código").setDisplayWidth(12);
    cdsLivroMag.addField(c::livromag::NMLIVROMAG, c::livromag::NMLIVROMAGSize, "Descrição")
        .setDisplayWidth(30);
    dtsLivro.setDataSet(&cdsLivroMag);
    BtnLivroMag.DataSource = &dtsLivro;

    // The same two fields as cdsLivroMag but in a set of its own, without captions or a data
    // source, so that filling it leaves the rows of the lookup list alone.
    cdsVfLivroMagnetico.addField(c::livromag::CDLIVROMAG, c::livromag::CDLIVROMAGSize);
    cdsVfLivroMagnetico.addField(c::livromag::NMLIVROMAG, c::livromag::NMLIVROMAGSize);

    // Host and port are not set here: netArqDigBeforeConnect reads them from the settings when the
    // connection is about to open.
    netArqDig.setServerName(std::string(c::ServerObject));
    netArqDig.setThrowException(false);
}

// Each lambda captures `this`. The controls are members of the screen, so the pointer stays valid
// for as long as they can call it.
void TfrmDimeSC::connectHandlers() {
    netArqDig.BeforeConnect = [this](net::TNetConnection& sender) { netArqDigBeforeConnect(sender); };

    medCdImposto.OnExit = [this](TObject& s) { medCdImpostoExit(s); };
    medCdImposto.OnChange = [this](TObject& s) { medCdImpostoChange(s); };
    // The flag is passed on by reference, so what the handler writes into it gets back to the
    // button. A lambda taking it by value would lose that answer.
    btpImposto.OnBeforePesq = [this](TObject& s, bool& p) { btpImpostoBeforePesq(s, p); };
    btpImposto.OnAfterPesq = [this](TObject& s) { btpImpostoAfterPesq(s); };
    medCdEmpresa.OnExit = [this](TObject& s) { medCdEmpresaExit(s); };
    medCdEmpresa.OnChange = [this](TObject& s) { medCdEmpresaChange(s); };
    btpEmpresa.OnBeforePesq = [this](TObject& s, bool& p) { btpEmpresaBeforePesq(s, p); };
    btpEmpresa.OnAfterPesq = [this](TObject& s) { btpEmpresaAfterPesq(s); };
    edtNrInscricao.OnExit = [this](TObject& s) { edtNrInscricaoExit(s); };
    edtNrInscricao.OnChange = [this](TObject& s) { edtNrInscricaoChange(s); };
    btpInscricao.OnBeforePesq = [this](TObject& s, bool& p) { btpInscricaoBeforePesq(s, p); };
    btpInscricao.OnAfterPesq = [this](TObject& s) { btpInscricaoAfterPesq(s); };

    depMesInicial.OnExit = [this](TObject& s) { depMesInicialExit(s); };
    depMesFinal.OnExit = [this](TObject& s) { depMesFinalExit(s); };
    // sbtImportExportClick also calls this handler directly, so it must bear running twice in a
    // row.
    grbDadosRel.OnExit = [this](TObject& s) { grbDadosRelExit(s); };

    // Unlike the other lookup buttons, this one is handled through its click, not through a pair
    // of handlers before and after the search.
    BtnLivroMag.OnClick = [this](TObject& s) { BtnLivroMagClick(s); };
    medCdLivroMag.OnExit = [this](TObject& s) { medCdLivroMagExit(s); };
    medCdLivroMag.OnChange = [this](TObject& s) { medCdLivroMagChange(s); };

    chkBalancoPat.OnClick = [this](TObject& s) { chkBalancoPatClick(s); };
    medAtivo.OnExit = [this](TObject& s) { medAtivoExit(s); };
    medPassivo.OnExit = [this](TObject& s) { medPassivoExit(s); };
    medDre.OnExit = [this](TObject& s) { medDreExit(s); };
    medDespesas.OnExit = [this](TObject& s) { medDespesasExit(s); };
    medAtivo.OnChange = [this](TObject& s) { medAtivoChange(s); };
    medPassivo.OnChange = [this](TObject& s) { medPassivoChange(s); };
    medDre.OnChange = [this](TObject& s) { medDreChange(s); };
    medDespesas.OnChange = [this](TObject& s) { medDespesasChange(s); };
    btpAtivo.OnBeforePesq = [this](TObject& s, bool& p) { btpAtivoBeforePesq(s, p); };
    btpPassivo.OnBeforePesq = [this](TObject& s, bool& p) { btpPassivoBeforePesq(s, p); };
    btpDre.OnBeforePesq = [this](TObject& s, bool& p) { btpDreBeforePesq(s, p); };
    btpDespesas.OnBeforePesq = [this](TObject& s, bool& p) { btpDespesasBeforePesq(s, p); };
    btpAtivo.OnAfterPesq = [this](TObject& s) { btpAtivoAfterPesq(s); };
    btpPassivo.OnAfterPesq = [this](TObject& s) { btpPassivoAfterPesq(s); };
    btpDre.OnAfterPesq = [this](TObject& s) { btpDreAfterPesq(s); };
    btpDespesas.OnAfterPesq = [this](TObject& s) { btpDespesasAfterPesq(s); };
    depDtContab.OnExit = [this](TObject& s) { depDtContabExit(s); };

    // This sees typed characters only. A pasted name is tested whole by isValidFileName when the
    // export button is clicked.
    edtNmArquivo.OnKeyPress = [this](TObject& s, char32_t& key) { edtNmArquivoKeyPress(s, key); };
    sbtImportExport.OnClick = [this](TObject& s) { sbtImportExportClick(s); };
    sbtParam.OnClick = [this](TObject& s) { sbtParamClick(s); };
}

} // namespace dimesc
