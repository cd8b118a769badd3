// Releasing heap objects: chains of any length with a bounded stack (the deferred-release
// queue), objects that read as gone once their count reached 0 (TryAddRefFromNonZero), the
// count checks, and a last release racing a weak holder.
#include "support/counting_object.h"
#include "support/recording_log.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using imtest::CountingObject;
using imtest::Counts;
using imtest::NewCounting;

namespace {

// A host object holding the next one of a chain in a member handle. It drops the next link in
// its destructor (the member's own destruction) or, with clearInUninit, in _Uninit; destroyed
// (when given) records its index.
class ChainLink : public CountingObject {
public:
    IMOBJ_DECLARE_CLASS(ChainLink, CountingObject, "IMTEST")

    explicit ChainLink(Counts* counts = nullptr, bool clear = false)
        : CountingObject(counts), clearInUninit(clear) {}
    ~ChainLink() {
        if (destroyed)
            (*destroyed)[static_cast<size_t>(index)] = 1;
    }
    void _Uninit() override {
        if (clearInUninit)
            next.Clear();
        CountingObject::_Uninit();
    }

    CImObj next;
    bool clearInUninit;
    int index = 0;
    std::vector<char>* destroyed = nullptr;
};

// A chain of n links, the first one in the result; links[i] (when given) is the i-th link.
CImObj BuildChain(int n, Counts* counts, bool clearInUninit,
                  std::vector<ChainLink*>* links = nullptr) {
    CImObj head;
    if (links)
        links->assign(static_cast<size_t>(n), nullptr);
    for (int i = n - 1; i >= 0; --i) {
        auto* link = new CImObTReleaser<ChainLink>(counts, clearInUninit);
        link->index = i;
        head.DetachTo(link->next);
        head.SetPtr(link, 0);
        if (links)
            (*links)[static_cast<size_t>(i)] = link;
    }
    return head;
}

// ---------------------------------------------------------------------------------------------
// Deep release

TEST(DeepRelease, AMillionLinkChainIsReleasedWithABoundedStack) {
    struct Row {
        const char* why;
        bool clearInUninit;
    };
    const Row rows[] = {
        {"each link drops the next when it is destroyed", false},
        {"each link drops the next in its _Uninit", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        Counts counts;
        CImObj head = BuildChain(1000000, &counts, row.clearInUninit);
        ASSERT_EQ(counts.alive, 1000000);
        head.Clear();
        EXPECT_EQ(counts.alive, 0);
        EXPECT_EQ(counts.destroyed, 1000000);
        EXPECT_EQ(counts.uninits, 1000000);
    }
}

TEST(DeepRelease, ThreadsReleaseTheirOwnChainsAtOnce) {
    constexpr int kThreads = 4;
    constexpr int kLength = 100000;
    Counts counts;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&counts] {
            CImObj head = BuildChain(kLength, &counts, false);
            head.Clear();
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(counts.alive, 0);
    EXPECT_EQ(counts.destroyed, kThreads * kLength);
}

// A link deep enough to wait in the queue reads as gone: no holder count, and a weak holder
// cannot take it back. Checked from the top link's _Uninit, after the chain below it was
// released and before the queue drains.
TEST(DeepRelease, AQueuedObjectReadsAsGone) {
    constexpr int kLength = 3 * ImObj_kTeardownDepth;
    Counts counts;
    std::vector<ChainLink*> links;
    std::vector<char> destroyed(kLength, 0);
    CImObj head = BuildChain(kLength, &counts, true, &links);
    for (ChainLink* link : links)
        link->destroyed = &destroyed;
    int checked = -1;
    links[0]->onUninit = [&](CountingObject*) {
        // The top link cleared its next link already: the first link still alive is queued.
        for (int i = 1; i < kLength && checked < 0; ++i) {
            if (destroyed[static_cast<size_t>(i)])
                continue;
            checked = i;
            IImObj* queued = links[static_cast<size_t>(i)];
            EXPECT_EQ(queued->GetRefCount(), 0u);
            EXPECT_FALSE(queued->TryAddRefFromNonZero());
            EXPECT_EQ(queued->GetRefCount(), 0u);
        }
    };
    head.Clear();
    EXPECT_GT(checked, 1) << "links above the queued one were destroyed at once";
    EXPECT_LT(checked, kLength - 1);
    EXPECT_EQ(counts.alive, 0);
    EXPECT_EQ(counts.destroyed, kLength);
}

// ---------------------------------------------------------------------------------------------
// Weak holders

TEST(TryAddRef, TakesAReferenceOnlyFromALiveCount) {
    Counts counts;
    CImObj a = NewCounting(&counts);
    IImObj* p = a;
    EXPECT_TRUE(p->TryAddRefFromNonZero());
    EXPECT_EQ(a.GetRefCount(), 2u);
    p->Release();
    a.Uninit();  // uninitialised by a holder, but still referenced: not gone
    EXPECT_TRUE(p->TryAddRefFromNonZero());
    p->Release();
    EXPECT_EQ(a.GetRefCount(), 1u);

    // Objects that are not counted are always live.
    EXPECT_TRUE(IImObj::GetNullCImObj().TryAddRefFromNonZero());
    CImObj empty("");
    EXPECT_TRUE(static_cast<IImObj*>(empty)->TryAddRefFromNonZero());
    EXPECT_EQ(empty.GetRefCount(), 1u);
}

TEST(TryAddRef, RefusesDuringTheTeardownAndAfterASurvivingOne) {
    Counts counts;
    CImObj keeper;
    bool duringTeardown = true;
    auto* p = new CImObTReleaser<CountingObject>(&counts);
    p->onUninit = [&](CountingObject* self) {
        duringTeardown = self->TryAddRefFromNonZero();
        keeper.SetPtr(self, 1);  // survives its release, uninitialised
    };
    EXPECT_EQ(p->Release(), 1u);
    EXPECT_FALSE(duringTeardown);
    ASSERT_EQ(counts.alive, 1);
    EXPECT_EQ(keeper.GetRefCount(), 1u);
    EXPECT_FALSE(p->TryAddRefFromNonZero()) << "its count reached 0 once: gone for weak holders";
    EXPECT_EQ(keeper.GetRefCount(), 1u);
    CImObj second = keeper;  // a strong holder still shares it
    EXPECT_EQ(keeper.GetRefCount(), 2u);
    second.Clear();
    keeper.Clear();
    EXPECT_EQ(counts.destroyed, 1);
    EXPECT_EQ(counts.uninits, 1);
}

// One thread makes objects and drops them; another takes weak references to them, as a weak
// reference object would: under the global lock, through a pointer that each object withdraws
// (under the same lock) in its _Uninit. Every reference taken must be to a live object, and
// every object is destroyed exactly once.
TEST(TryAddRef, ALastReleaseRacingAWeakHolder) {
    constexpr int kObjects = 20000;
    Counts counts;
    IImObj* published = nullptr;
    std::atomic<bool> done{false};
    std::atomic<int> taken{0};
    std::atomic<int> deadTaken{0};
    std::thread weak([&] {
        while (!done.load()) {
            CImObj strong;
            ImObj_Lock();
            if (published && published->TryAddRefFromNonZero())
                strong.SetPtr(published, 0);
            ImObj_Unlock();
            if (strong.GetType() == IMOBJ_OBJ) {
                ++taken;
                if (strong.IsNull())
                    ++deadTaken;
            }
        }
    });
    for (int i = 0; i < kObjects; ++i) {
        auto* p = new CImObTReleaser<CountingObject>(&counts);
        p->onUninit = [&published](CountingObject* self) {
            ImObj_Lock();
            if (published == self)
                published = nullptr;
            ImObj_Unlock();
        };
        ImObj_Lock();
        published = p;
        ImObj_Unlock();
        p->Release();
    }
    done = true;
    weak.join();
    EXPECT_EQ(deadTaken, 0);
    EXPECT_EQ(counts.alive, 0);
    EXPECT_EQ(counts.destroyed, kObjects);
    EXPECT_EQ(counts.uninits, kObjects);
}

// ---------------------------------------------------------------------------------------------
// Count checks

// A release without a reference left (here: an object releasing itself once more during its own
// teardown) is refused: the object is uninitialised and destroyed once. Debug builds report it.
TEST(CountCheck, AReleaseBelowZeroIsRefused) {
    imtest::ScopedLog log;
    Counts counts;
    auto* p = new CImObTReleaser<CountingObject>(&counts);
    p->onUninit = [](CountingObject* self) { self->Release(); };
    EXPECT_EQ(p->Release(), 0u);
    EXPECT_EQ(counts.uninits, 1);
    EXPECT_EQ(counts.destroyed, 1);
#ifdef NDEBUG
    EXPECT_TRUE(log->Reports().empty());
#else
    const auto reports = log->ReportsWithText("m_refCount <= 0");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].file, "imobj/_imobj");
    EXPECT_EQ(reports[0].line, static_cast<int>(ImObj_kLineReleaseAtZero));
    EXPECT_EQ(log->Reports().size(), 1u);
#endif
}

// An AddRef on an object whose count is 0 (one waiting in the deferred-release queue, reached
// through a borrowed pointer) is reported in debug builds; the reference is balanced again and
// the queue still destroys the object.
TEST(CountCheck, AnAddRefOnACountOfZeroIsReportedInDebugBuilds) {
    constexpr int kLength = 3 * ImObj_kTeardownDepth;
    imtest::ScopedLog log;
    Counts counts;
    std::vector<ChainLink*> links;
    std::vector<char> destroyed(kLength, 0);
    CImObj head = BuildChain(kLength, &counts, true, &links);
    for (ChainLink* link : links)
        link->destroyed = &destroyed;
    bool revived = false;
    links[0]->onUninit = [&](CountingObject*) {
        for (int i = 1; i < kLength && !revived; ++i) {
            if (destroyed[static_cast<size_t>(i)])
                continue;
            IImObj* queued = links[static_cast<size_t>(i)];
            queued->AddRef();
            queued->Release();
            revived = true;
        }
    };
    head.Clear();
    EXPECT_TRUE(revived);
    EXPECT_EQ(counts.alive, 0);
    EXPECT_EQ(counts.destroyed, kLength);
#ifdef NDEBUG
    EXPECT_TRUE(log->Reports().empty());
#else
    const auto reports = log->ReportsWithText("m_refCount == 0");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].file, "imobj/_imobj");
    EXPECT_EQ(reports[0].line, static_cast<int>(ImObj_kLineAddRefAtZero));
    EXPECT_EQ(log->Reports().size(), 1u);
#endif
}

// Ordinary use never trips the checks: copies, re-references during _Uninit, outer counters.
TEST(CountCheck, OrdinaryUseReportsNothing) {
    imtest::ScopedLog log;
    Counts counts;
    {
        CImObj a = NewCounting(&counts);
        CImObj b = a;
        a.Uninit();
        CImObj keeper;
        auto* p = new CImObTReleaser<CountingObject>(&counts);
        p->onUninit = [&keeper](CountingObject* self) { keeper.SetPtr(self, 1); };
        p->Release();
        CImObj chain = BuildChain(5 * ImObj_kTeardownDepth, &counts, false);
    }
    EXPECT_EQ(counts.alive, 0);
    EXPECT_TRUE(log->Reports().empty());
}

}  // namespace
