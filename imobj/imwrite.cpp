// The memory-procedures module and the writers: default bodies and the dispatch of calls by
// method number.
#include "imobj/imwrite_i.h"

#include "imobj/imclassinfo.h"

namespace {

// The next argument of a call; an exhausted source gives a null handle (read as 0).
CImObj NextArg(IImFetch& args) { return args.Fetch(0); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// IImMemProc

CImObj IImMemProc::FromBytes(const void*, int, CImObj) { return CImObj(); }
CImObj IImMemProc::FromBytes2(const void*, int, CImObj) { return CImObj(); }
CImObj IImMemProc::NewBufWrite(int) { return CImObj(); }
// The default conversions give 0 and not their argument, so a result of 0 may mean that no real
// module is present.
uint32_t IImMemProc::U32ToU32A(uint32_t) { return 0; }
uint16_t IImMemProc::U16ToU16A(uint16_t) { return 0; }
uint32_t IImMemProc::U32ToU32B(uint32_t) { return 0; }
uint16_t IImMemProc::U16ToU16B(uint16_t) { return 0; }
CImObj IImMemProc::InvokeArgs(IImFetch&) { return CImObj(); }

IImMemProc& IImMemProc::GetDefault() {
    static IImMemProc noMemProc;
    return noMemProc;
}

CImObj IImMemProc::Call(unsigned methodId, IImFetch& args) {
    if (IsNull())
        return CImObj();
    switch (methodId) {
    case 1: return NewBufWrite(NextArg(args).GetInt());
    case 2: {
        CImObj source = NextArg(args);
        CImObT<IImBuf> buf(source);  // keeps the bytes alive during the call
        return FromBytes(buf->GetData(), buf->GetSize(), source);
    }
    case 3: return InvokeArgs(args);
    case 4: return CImObj(static_cast<unsigned>(U32ToU32A(NextArg(args).GetUint())));
    case 5:
        return CImObj(
            static_cast<unsigned>(U16ToU16A(static_cast<uint16_t>(NextArg(args).GetUint()))));
    case 6: return CImObj(static_cast<unsigned>(U32ToU32B(NextArg(args).GetUint())));
    case 7:
        return CImObj(
            static_cast<unsigned>(U16ToU16B(static_cast<uint16_t>(NextArg(args).GetUint()))));
    default: return IImObjModule::Call(methodId, args);
    }
}

// ---------------------------------------------------------------------------------------------
// _IImDataWrite

void _IImDataWrite::Reset() {}
// The default bodies write nothing and give 0; a real writer overrides those it supports.
int _IImDataWrite::Write(const void*, int) { return 0; }
int _IImDataWrite::GetPos() { return 0; }
int _IImDataWrite::Fill(int, int, int) { return 0; }
int _IImDataWrite::Seek(int, int) { return 0; }
int _IImDataWrite::WriteValue(CImObj, int, unsigned) { return 0; }
int _IImDataWrite::WriteBytes(const void*, int, int, unsigned) { return 0; }
int _IImDataWrite::WriteU8(uint8_t) { return 0; }
int _IImDataWrite::WriteI16(int16_t) { return 0; }
int _IImDataWrite::WriteU16(uint16_t) { return 0; }
int _IImDataWrite::WriteI32(int32_t) { return 0; }
int _IImDataWrite::WriteU32(uint32_t) { return 0; }
int _IImDataWrite::WriteFloat(float) { return 0; }
int _IImDataWrite::WriteDouble(double) { return 0; }
int _IImDataWrite::WriteI64(long long) { return 0; }
int _IImDataWrite::WriteU64(unsigned long long) { return 0; }
int _IImDataWrite::WriteAt(int, CImObj) { return 0; }
// The int passed by reference is left as it was, so a caller must set it beforehand if it reads it
// afterwards.
int _IImDataWrite::WriteMarked(CImObj, int&) { return 0; }

// ---------------------------------------------------------------------------------------------
// IImDataWrite

int IImDataWrite::Reserve(int) { return 0; }
int IImDataWrite::GetLength() { return 0; }
// Touches nothing at the destination, in keeping with the default length of 0.
void IImDataWrite::CopyTo(void*) {}
int IImDataWrite::GetCapacity() { return 0; }

CImObj IImDataWrite::_Call(unsigned id, IImFetch& args) {
    // A null writer takes no argument from the source and answers with a null handle.
    if (_IsNull())
        return CImObj();
    switch (id) {
    case 501: {
        // Each argument is fetched in a statement of its own. Fetching them inside the WriteValue
        // call would leave their order to the compiler, and value, mode and flags could be mixed
        // up.
        CImObj value = NextArg(args);
        int mode = NextArg(args).GetInt();
        unsigned flags = NextArg(args).GetUint();
        return CImObj(WriteValue(value, mode, flags));
    }
    case 502: {
        CImObT<IImBuf> bytes(NextArg(args));  // keeps the bytes alive during the call
        // The handle to the bytes comes first, then mode and flags, again one statement each to
        // fix the order.
        int mode = NextArg(args).GetInt();
        unsigned flags = NextArg(args).GetUint();
        return CImObj(WriteBytes(bytes->GetData(), bytes->GetSize(), mode, flags));
    }
    // The narrow writers keep the low bits without a range check: 0x1FF is written as 0xFF here,
    // and 70000 as 4464 by the 16-bit forms.
    case 503: return CImObj(WriteU8(static_cast<uint8_t>(NextArg(args).GetUint())));
    case 504: return CImObj(WriteI16(static_cast<int16_t>(NextArg(args).GetInt())));
    case 505: return CImObj(WriteU16(static_cast<uint16_t>(NextArg(args).GetUint())));
    case 506: return CImObj(WriteI32(NextArg(args).GetInt()));
    case 507: return CImObj(WriteU32(NextArg(args).GetUint()));
    case 508: return CImObj(WriteFloat(NextArg(args).GetFloat()));
    // The 64-bit forms read the argument with the 64-bit getters; going through GetInt would lose
    // the upper half.
    case 509: return CImObj(WriteI64(NextArg(args).GetInt64()));
    case 510: return CImObj(WriteU64(NextArg(args).GetUint64()));
    case 511: return CImObj(Reserve(NextArg(args).GetInt()));
    case 512: return CImObj(GetLength());
    // Numbers not listed here are left to the base class, so a new one must not collide with those
    // it handles.
    default: return CImExtent::_Call(id, args);
    }
}

// ---------------------------------------------------------------------------------------------
// IImBufWrite

CImObT<IImBuf> IImBufWrite::GetBuf(int, int) { return CImObT<IImBuf>(); }
int IImBufWrite::SetAt(int, int) { return 0; }
CImObj IImBufWrite::MakeStr(int) { return CImObj(); }
int IImBufWrite::MoveBytes(int, int, int) { return 0; }
int IImBufWrite::GetAt(int) { return 0; }
// Reports failure, so code that checks the result won't go on to use room it did not get.
bool IImBufWrite::Resize(int) { return false; }
int IImBufWrite::Align(int) { return 0; }
int IImBufWrite::Skip(int) { return 0; }
int IImBufWrite::Find(int) { return 0; }
int IImBufWrite::Unwrite(int) { return 0; }

// The numbers are tried from the most derived class down: 1 is answered here, 512 passes on to
// IImDataWrite and returns the length, and what that does not know goes to CImExtent.
CImObj IImBufWrite::_Call(unsigned id, IImFetch& args) {
    if (_IsNull())
        return CImObj();
    switch (id) {
    case 1: {
        // Offset first, then count, in separate statements so that the order of the two fetches is
        // fixed.
        int offset = NextArg(args).GetInt();
        int count = NextArg(args).GetInt();
        return GetBuf(offset, count);
    }
    // Answered before the base classes are asked, so the class information names the buffer
    // writer.
    case IMCALL_CLASSINFO: return ImObj_ClassInfo("imsys.immem", "CImBufWrite");
    default: return IImDataWrite::_Call(id, args);
    }
}
