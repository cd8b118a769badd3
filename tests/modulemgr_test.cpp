// The module registry, module lookup, start-up and the internal-check report.
#include "support/child_process.h"
#include "support/recording_log.h"

#include "imobj/imobj.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A module that writes its notices and deletion into a shared journal.
class JournalModule final : public IImObjModule {
public:
    // The journal is borrowed, not owned. It must outlive the module, because both OnUnload and
    // Delete still write to it.
    JournalModule(std::vector<std::string>* journal, std::string name)
        : m_journal(journal), m_name(std::move(name)) {}
    void Delete() override {
        // The entry is written first because m_journal and m_name are gone once "delete this" has
        // run.
        m_journal->push_back("delete " + m_name);
        delete this;
    }
    // Answers with itself whatever the id, so a lookup through ImObj_QueryModule gives the same
    // pointer that was registered.
    void* QueryModule(unsigned) override { return this; }
    void OnUnload() override { m_journal->push_back("unload " + m_name); }
    int IsNull() override { return 0; }

private:
    // Being private, it keeps a JournalModule off the stack and stops tests from deleting one
    // through its own type. They must use new and end it through Delete.
    ~JournalModule() = default;
    std::vector<std::string>* m_journal;
    std::string m_name;
};

// The registry of the test process holds the core library under 3; tests use free ids and
// give them back.
TEST(ModuleMgr, RegistersLowAndHighIds) {
    std::vector<std::string> journal;
    auto* low = new JournalModule(&journal, "72");
    auto* high = new JournalModule(&journal, "200");
    EXPECT_EQ(g_moduleMgr->GetModule(72), nullptr);
    g_moduleMgr->SetModule(72, low);
    g_moduleMgr->SetModule(200, high);
    EXPECT_EQ(g_moduleMgr->GetModule(72), low);
    EXPECT_EQ(g_moduleMgr->GetModule(200), high);
    EXPECT_EQ(g_moduleMgr->GetModule(201), nullptr);
    EXPECT_EQ(ImObj_QueryModule(200), high);

    // Setting null on an occupied id removes its module: the registry calls OnUnload, then Delete.
    // The test must not touch low or high after these two calls.
    g_moduleMgr->SetModule(72, nullptr);
    g_moduleMgr->SetModule(200, nullptr);
    EXPECT_EQ(g_moduleMgr->GetModule(72), nullptr);
    EXPECT_EQ(g_moduleMgr->GetModule(200), nullptr);
    EXPECT_EQ(journal,
              (std::vector<std::string>{"unload 72", "delete 72", "unload 200", "delete 200"}));
}

TEST(ModuleMgr, AnOccupiedIdIsNeverOverwritten) {
    std::vector<std::string> journal;
    IImModule* core = g_moduleMgr->GetModule(IMMODULE_CORELIB);
    ASSERT_NE(core, nullptr);
    auto* intruder = new JournalModule(&journal, "m2");
    // SetModule reports nothing when it refuses, so the test has to read the id back to see that
    // core is still there.
    g_moduleMgr->SetModule(IMMODULE_CORELIB, intruder);
    EXPECT_EQ(g_moduleMgr->GetModule(IMMODULE_CORELIB), core);
    EXPECT_TRUE(journal.empty());  // refused, not deleted: the caller still owns it

    auto* high = new JournalModule(&journal, "300");
    g_moduleMgr->SetModule(300, high);
    // The same intruder can be offered again because the first refusal left it alive and
    // unregistered.
    g_moduleMgr->SetModule(300, intruder);
    EXPECT_EQ(g_moduleMgr->GetModule(300), high);
    g_moduleMgr->SetModule(300, nullptr);
    intruder->Delete();
    // There is no "unload m2" entry: the intruder was never registered, so only the test's own
    // Delete call reached it.
    EXPECT_EQ(journal, (std::vector<std::string>{"unload 300", "delete 300", "delete m2"}));
}

TEST(ModuleMgr, LookupIsRepeatedAtEveryUse) {
    EXPECT_EQ(IMOS_GetLog().IsNull(), 1);  // the default drops every report
    {
        imtest::ScopedLog log;
        // Addresses are compared to prove that IMOS_GetLog finds the module registered now. A
        // reference kept from before this scope would still name the default log.
        EXPECT_EQ(&IMOS_GetLog(), &log.log());
        IMOS_ReportCheck("x == 0", "imos/imos", 12);
        EXPECT_EQ(log->Reports().size(), 1u);
    }
    EXPECT_EQ(IMOS_GetLog().IsNull(), 1);
    IMOS_ReportCheck("dropped", "imos/imos", 13);  // no log: silently dropped
}

TEST(ModuleMgr, ModuleThatDeclinesItsIdFallsBackToTheDefault) {
    // IsNull returns 0 here, so the fallback below can only come from QueryModule returning null.
    // Delete is empty because the object lives on the stack and the registry calls Delete when the
    // id is cleared.
    struct Declining : IImLog {
        void* QueryModule(unsigned) override { return nullptr; }
        int IsNull() override { return 0; }
        void Delete() override {}
    } declining;
    g_moduleMgr->SetModule(IMMODULE_LOG, &declining);
    EXPECT_EQ(&IMOS_GetLog(), &IImLog::GetDefault());
    // The id must be cleared before declining goes out of scope, or the registry would keep a
    // pointer to a dead stack object.
    g_moduleMgr->SetModule(IMMODULE_LOG, nullptr);
}

TEST(Report, CarriesItsSevenArguments) {
    imtest::ScopedLog log;
    IMOS_ReportCheck("vPos == NULL || IsEmpty()", "imstructs", 99);
    IMOS_ReportInfo("free unknown memory 0x1\n", "imos/imlog_i", 25);
    auto reports = log->Reports();
    // ASSERT rather than EXPECT, since the lines below index both reports and would read past the
    // end of a shorter vector.
    ASSERT_EQ(reports.size(), 2u);
    // The caller passes only text, file and line. The tag "IFs", the category "im" and the two 1s
    // are added by IMOS_ReportCheck.
    EXPECT_EQ(reports[0].tag, "IFs");
    EXPECT_EQ(reports[0].text, "vPos == NULL || IsEmpty()");
    EXPECT_EQ(reports[0].category, "im");
    EXPECT_EQ(reports[0].a, 1);
    EXPECT_EQ(reports[0].b, 1);
    EXPECT_EQ(reports[0].file, "imstructs");
    EXPECT_EQ(reports[0].line, 99);
    EXPECT_EQ(reports[1].tag, "INFO");
    EXPECT_EQ(reports[1].file, "imos/imlog_i");
    EXPECT_EQ(reports[1].line, 25);
}

TEST(CoreInit, RegistersTheCoreLibraryAsModule3) {
    IImModule* core = g_moduleMgr->GetModule(IMMODULE_CORELIB);
    ASSERT_NE(core, nullptr);
    // QueryModule returns void*, so the expected address is cast to void* as well. The next line
    // shows that a module answers null for an id that is not its own.
    EXPECT_EQ(core->QueryModule(IMMODULE_CORELIB), static_cast<void*>(&ImObj_CoreLib()));
    EXPECT_EQ(core->QueryModule(IMMODULE_LOG), nullptr);
    EXPECT_EQ(core->GetFlags(), 0);
    EXPECT_EQ(core->IsNull(), 0);
    // Start-up has replaced the null library. Without this check, the test could not tell the real
    // library from the fallback.
    EXPECT_NE(&ImObj_CoreLib(), &IImCoreLib::GetDefault());
}

TEST(CoreInit, HostDataRoundTrips) {
    IImCoreLib& core = ImObj_CoreLib();
    core.SetHostData(7, -9);
    EXPECT_EQ(core.GetHostData0(), 7);
    EXPECT_EQ(core.GetHostData1(), -9);
    // The core library is shared by the whole test process, so the values are cleared again for
    // the tests that follow.
    core.SetHostData(0, 0);
}

TEST(NullCoreLib, CreatesNothing) {
    IImCoreLib& null = IImCoreLib::GetDefault();
    EXPECT_EQ(null.IsNull(), 1);
    EXPECT_EQ(null.NewEmptyObj().GetType(), IMOBJ_NULL);
    EXPECT_EQ(null.NewInt64(5).GetType(), IMOBJ_NULL);
    EXPECT_EQ(null.NewList().GetType(), IMOBJ_NULL);
    EXPECT_EQ(null.GetEmptyStr().GetType(), IMOBJ_NULL);
    // The null library reports failure through its return values: -1 here, and objects of type
    // IMOBJ_NULL from the creating calls.
    EXPECT_EQ(null.CopyCoreFunc(CImObj(9), CImObj(10)), -1);
    EXPECT_EQ(null.CallCoreFunc(CImObj(9), ImObj_GetNulFetch()).GetType(), IMOBJ_NULL);
    IMSTR<wchar_t> holder;
    IMPTR<wchar_t> w = null.GetWStr(CImObj(65), holder);
    EXPECT_EQ(w.m_data, nullptr);
    EXPECT_EQ(w.m_len, 0);
    null.SetHostData(1, 2);
    // The values set on the line above are discarded, so reading back gives 0 and not 1.
    EXPECT_EQ(null.GetHostData0(), 0);
}

// --- fresh processes: the registry's lifecycle --------------------------------------------------

IMTEST_CHILD(UnloadAllNotifiesThenDeletes) {
    std::vector<std::string> journal;
    g_moduleMgr->SetModule(5, new JournalModule(&journal, "5"));
    g_moduleMgr->SetModule(300, new JournalModule(&journal, "300"));
    g_moduleMgr->SetModule(130, new JournalModule(&journal, "130"));
    // Every OnUnload comes before the first Delete, so no module has been deleted yet while
    // another is being notified. The order is also not that of registration: 5 went in first but
    // is handled last in both rounds.
    g_moduleMgr->UnloadAll();
    const std::vector<std::string> expected = {"unload 130", "unload 300", "unload 5",
                                               "delete 130", "delete 300", "delete 5"};
    return journal == expected && g_moduleMgr->GetModule(5) == nullptr &&
                   g_moduleMgr->GetModule(300) == nullptr
               ? 0
               : 1;
}

TEST(ModuleMgrLifecycle, UnloadAllNotifiesEveryModuleBeforeDeletingAny) {
    // The string must match the IMTEST_CHILD name exactly. An unregistered name makes the child
    // exit with 127, which fails this check.
    EXPECT_EQ(imtest::RunChild("UnloadAllNotifiesThenDeletes").exitCode, 0);
}

IMTEST_CHILD(FreezeForbidsRemovalButNotNewIds) {
    std::vector<std::string> journal;
    // Declared after journal so that it is destroyed first: its destructor unloads module 9, which
    // still writes to the journal.
    CCoreInit init;
    g_moduleMgr->Freeze();
    if (!g_moduleMgr->IsFrozen())
        return 1;
    IImModule* core = g_moduleMgr->GetModule(IMMODULE_CORELIB);
    g_moduleMgr->SetModule(IMMODULE_CORELIB, nullptr);  // ignored after Freeze
    if (g_moduleMgr->GetModule(IMMODULE_CORELIB) != core)
        return 2;
    auto* late = new JournalModule(&journal, "9");
    g_moduleMgr->SetModule(9, late);  // a free id can still be filled
    if (g_moduleMgr->GetModule(9) != late)
        return 3;
    return 0;  // CCoreInit's destructor unloads everything
}

TEST(ModuleMgrLifecycle, FreezeForbidsRemovalButNotNewIds) {
    EXPECT_EQ(imtest::RunChild("FreezeForbidsRemovalButNotNewIds").exitCode, 0);
}

IMTEST_CHILD(RemovingTheCoreLibraryBeforeFreeze) {
    CCoreInit init;
    g_moduleMgr->SetModule(IMMODULE_CORELIB, nullptr);
    if (g_moduleMgr->GetModule(IMMODULE_CORELIB) != nullptr)
        return 1;
    // ImObj_CoreLib still returns a usable object once its id is empty, but it is the null
    // library, whose NewEmptyObj gives IMOBJ_NULL.
    return ImObj_CoreLib().NewEmptyObj().GetType() == IMOBJ_NULL ? 0 : 2;
}

TEST(ModuleMgrLifecycle, RemovingTheCoreLibraryFallsBackToTheNullLibrary) {
    EXPECT_EQ(imtest::RunChild("RemovingTheCoreLibraryBeforeFreeze").exitCode, 0);
}

IMTEST_CHILD(CoreInitStartsOnlyOnce) {
    if (ImObj_CoreLib().NewEmptyObj().GetType() != IMOBJ_NULL)
        return 1;  // before start-up the null core library answers
    // Held by pointer so that it can outlive second and be deleted at a chosen point, after third
    // has been made.
    auto* first = new CCoreInit;
    IImModule* core = g_moduleMgr->GetModule(IMMODULE_CORELIB);
    if (!core || ImObj_CoreLib().NewEmptyObj().GetType() != IMOBJ_OBJ)
        return 2;
    {
        CCoreInit second;  // changes nothing while the first lives...
        if (g_moduleMgr->GetModule(IMMODULE_CORELIB) != core)
            return 3;
    }  // ...but its destructor unloads every module
    if (g_moduleMgr->GetModule(IMMODULE_CORELIB) != nullptr)
        return 4;
    CCoreInit third;  // the started flag stays set: nothing is registered again
    if (g_moduleMgr->GetModule(IMMODULE_CORELIB) != nullptr)
        return 5;
    // The registry is already empty here, so this also runs the destructor with nothing left to
    // unload. The destructor of third does the same on return.
    delete first;
    return 0;
}

TEST(ModuleMgrLifecycle, OnlyTheFirstCoreInitStartsAndEveryOneStops) {
    EXPECT_EQ(imtest::RunChild("CoreInitStartsOnlyOnce").exitCode, 0);
}

}  // namespace
