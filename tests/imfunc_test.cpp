// Function objects and parameter sets made by the core library.
#include "support/counting_object.h"

#include "imobj/imobj.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using imtest::Counts;
using imtest::NewCounting;

// Adds the context to the argument, so that a test sees both arrive.
CImObj AddContext(CImObj context, CImObj arg) { return CImObj(context.GetInt() + arg.GetInt()); }

// Gives back the context, so that a test can check it is a copy of the stored one.
CImObj ReturnContext(CImObj context, CImObj) { return context; }

TEST(FuncObj, IdentityOfTheThreeKinds) {
    struct Case {
        CImObj object;
        const char* className;
        const char* classId;
        const char* interfaceId;
    } cases[] = {
        {ImObj_CoreLib().NewFuncObj(), "CImFuncObj", "CImFuncObj@OBJLIB", "IImFunc@OBJLIB"},
        {ImObj_CoreLib().NewParamSet(CImObj(1)), "CImParamSet", "CImParamSet@OBJLIB",
         "IImParamSet@OBJLIB"},
    };
    for (Case& c : cases) {
        ASSERT_TRUE(c.object.IsNotNull()) << c.className;
        EXPECT_STREQ(c.object.GetExtentClassName(), c.className);
        EXPECT_EQ(c.object.GetExtType(), IMOBJEXT_NONE);
        unsigned classId = 0, interfaceId = 0;
        ImObj_GenericClassId(c.classId, &classId);
        ImObj_GenericClassId(c.interfaceId, &interfaceId);
        IImObj* p = c.object;
        EXPECT_EQ(p->_GetExtentClassId(), classId) << c.className;
        EXPECT_NE(p->_Query(classId), nullptr) << c.className;
        EXPECT_NE(p->_Query(interfaceId), nullptr) << c.className;
    }
}

TEST(FuncObj, InvokeCallsTheCallbackWithContextAndArgument) {
    CImObT<IImFunc> f(ImObj_CoreLib().NewFuncObj());
    f->SetProc(AddContext, CImObj(40));
    EXPECT_EQ(f->Invoke(CImObj(2)).GetInt(), 42);
    // A new procedure and context replace the old ones.
    f->SetProc(AddContext, CImObj(1));
    EXPECT_EQ(f->Invoke(CImObj(2)).GetInt(), 3);
    // A null callback: nothing is called.
    f->SetProc(nullptr, CImObj(1));
    EXPECT_EQ(f->Invoke(CImObj(2)).GetType(), IMOBJ_NULL);
}

TEST(FuncObj, FreshOrNullObjectsCallNothingAndOnlyReleaseArguments) {
    Counts counts;
    CImObT<IImFunc> fresh(ImObj_CoreLib().NewFuncObj());
    EXPECT_EQ(fresh->Invoke(NewCounting(&counts)).GetType(), IMOBJ_NULL);
    EXPECT_EQ(counts.alive, 0);

    CImObT<IImFunc> f(ImObj_CoreLib().NewFuncObj());
    f->SetProc(ReturnContext, CImObj(5));
    f.Uninit();
    EXPECT_EQ(f->Invoke(CImObj(1)).GetType(), IMOBJ_NULL);
    f->SetProc(ReturnContext, NewCounting(&counts));  // refused: only the argument is released
    EXPECT_EQ(counts.alive, 0);
    // A handle holding no function object answers through the prototype.
    CImObT<IImFunc> none;
    none->SetProc(ReturnContext, CImObj(1));
    EXPECT_EQ(none->Invoke(CImObj(1)).GetType(), IMOBJ_NULL);
}

TEST(FuncObj, TheContextLivesAsLongAsTheFunctionObject) {
    Counts counts;
    {
        CImObT<IImFunc> f(ImObj_CoreLib().NewFuncObj());
        f->SetProc(ReturnContext, NewCounting(&counts));
        EXPECT_EQ(counts.alive, 1);
        CImObj context = f->Invoke(CImObj());
        EXPECT_EQ(context.GetExtentClassName(), std::string("CountingObject"));
        EXPECT_EQ(context.GetRefCount(), 2u);  // the stored one and this copy
        f->SetProc(ReturnContext, CImObj());   // replacing the context releases the old one
        context.Clear();
        EXPECT_EQ(counts.alive, 0);
        f->SetProc(ReturnContext, NewCounting(&counts));
    }
    EXPECT_EQ(counts.alive, 0);
    EXPECT_EQ(counts.destroyed, 2);
}

TEST(ParamSet, HoldsACopyOfItsValue) {
    Counts counts;
    {
        CImObj value = NewCounting(&counts);
        CImObT<IImParamSet> set(ImObj_CoreLib().NewParamSet(value));
        EXPECT_TRUE(set->GetParamObj().IsEqual(value));
        value.Clear();
        EXPECT_EQ(counts.alive, 1);
        EXPECT_EQ(
            CImObT<IImParamSet>(ImObj_CoreLib().NewParamSet(CImObj(7)))->GetParamObj().GetInt(), 7);
        EXPECT_EQ(
            CImObT<IImParamSet>(ImObj_CoreLib().NewParamSet(CImObj()))->GetParamObj().GetType(),
            IMOBJ_NULL);
        EXPECT_EQ(CImObT<IImParamSet>()->GetParamObj().GetType(), IMOBJ_NULL);
    }
    EXPECT_EQ(counts.alive, 0);
}

}  // namespace
