/*
 * Checks Ed25519 signatures with OpenSSL big numbers. Verify decodes the key A and the point R,
 * hashes R, A and the message to a scalar k, and compares the encoding of s*B - k*A with R. Field
 * helpers reduce modulo P, and points stay in extended coordinates so that an addition needs no
 * inversion. The constants and the base point are function-local statics built on first use, the
 * base point by way of the constants.
 */
#include "update/ed25519.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <new>
#include <stdexcept>

namespace selvano {

namespace {

using Num = Ed25519::Num;

Num New() {
    BIGNUM* b = BN_new();
    if (!b) throw std::bad_alloc();
    return Num(b);
}

Num Copy(const BIGNUM& v) {
    BIGNUM* b = BN_dup(&v);
    if (!b) throw std::bad_alloc();
    return Num(b);
}

Num FromWord(BN_ULONG w) {
    Num n = New();
    BN_set_word(n.get(), w);
    return n;
}

struct Ctx {
    BN_CTX* c = BN_CTX_new();
    Ctx() {
        if (!c) throw std::bad_alloc();
    }
    ~Ctx() { BN_CTX_free(c); }
    Ctx(const Ctx&) = delete;
    Ctx& operator=(const Ctx&) = delete;
};

// These OpenSSL calls return 0 on failure. The exception thrown here becomes false in Verify.
void Check(int ok) {
    if (!ok) throw std::runtime_error("bignum operation failed");
}

struct Constants {
    Num P, L, D, D2, SqrtM1, ExpSqrt;
};

const Constants& Consts();

Num ModAdd(const BIGNUM& a, const BIGNUM& b, BN_CTX* c) {
    Num r = New();
    Check(BN_mod_add(r.get(), &a, &b, &Ed25519::P(), c));
    return r;
}

Num ModSub(const BIGNUM& a, const BIGNUM& b, BN_CTX* c) {
    Num r = New();
    Check(BN_mod_sub(r.get(), &a, &b, &Ed25519::P(), c));
    return r;
}

Num ModMul(const BIGNUM& a, const BIGNUM& b, BN_CTX* c) {
    Num r = New();
    Check(BN_mod_mul(r.get(), &a, &b, &Ed25519::P(), c));
    return r;
}

Num ModExp(const BIGNUM& a, const BIGNUM& e, BN_CTX* c) {
    Num r = New();
    Check(BN_mod_exp(r.get(), &a, &e, &Ed25519::P(), c));
    return r;
}

Constants MakeConstants() {
    Ctx ctx;
    Constants k;
    k.P = New();
    // New gives zero, so setting bit 255 makes 2^255, and P becomes 2^255 - 19.
    BN_set_bit(k.P.get(), 255);
    Check(BN_sub_word(k.P.get(), 19));

    // L, the prime order of the base point, is 2^252 plus the decimal tail.
    k.L = New();
    BIGNUM* l = nullptr;
    Check(BN_dec2bn(&l, "27742317777372353535851937790883648493"));
    // BN_dec2bn allocated the number because l was null; Num takes over freeing it.
    Num tail(l);
    Num two252 = New();
    BN_set_bit(two252.get(), 252);
    Check(BN_add(k.L.get(), two252.get(), tail.get()));

    // These helpers use k.P directly. ModMul and its siblings go through Ed25519::P() and so
    // Consts(), which would re-enter the static that is still being initialized.
    auto modP = [&](const BIGNUM& v) {
        Num r = New();
        Check(BN_nnmod(r.get(), &v, k.P.get(), ctx.c));
        return r;
    };
    auto mulP = [&](const BIGNUM& a, const BIGNUM& b) {
        Num r = New();
        Check(BN_mod_mul(r.get(), &a, &b, k.P.get(), ctx.c));
        return r;
    };
    auto expP = [&](const BIGNUM& a, const BIGNUM& e) {
        Num r = New();
        Check(BN_mod_exp(r.get(), &a, &e, k.P.get(), ctx.c));
        return r;
    };
    Num pMinus2 = Copy(*k.P);
    Check(BN_sub_word(pMinus2.get(), 2));

    // d = -121665 / 121666
    Num minus = FromWord(121665);
    BN_set_negative(minus.get(), 1);
    // P is prime, so a^(P - 2) is the inverse of a (Fermat).
    Num inv121666 = expP(*FromWord(121666), *pMinus2);
    k.D = mulP(*modP(*minus), *inv121666);
    k.D2 = mulP(*k.D, *FromWord(2));

    // sqrt(-1) = 2^((p - 1) / 4)
    Num e = Copy(*k.P);
    Check(BN_sub_word(e.get(), 1));
    Check(BN_rshift(e.get(), e.get(), 2));
    // P is 5 modulo 8, so 2 is not a square and 2^((P - 1) / 2) is -1; half that exponent gives a
    // root of -1.
    k.SqrtM1 = expP(*FromWord(2), *e);

    // (p + 3) / 8
    k.ExpSqrt = Copy(*k.P);
    Check(BN_add_word(k.ExpSqrt.get(), 3));
    // The shift loses nothing: P + 3 is divisible by 8.
    Check(BN_rshift(k.ExpSqrt.get(), k.ExpSqrt.get(), 3));
    return k;
}

const Constants& Consts() {
    static const Constants k = MakeConstants();
    return k;
}

}  // namespace

Ed25519::Point::Point() : X(New()), Y(New()), Z(New()), T(New()) {}

Ed25519::Point::Point(const Point& o) : X(Copy(*o.X)), Y(Copy(*o.Y)), Z(Copy(*o.Z)), T(Copy(*o.T)) {}

Ed25519::Point& Ed25519::Point::operator=(const Point& o) {
    // The copy is complete before the move assignment starts, so a failed allocation leaves this
    // point unchanged.
    if (this != &o) *this = Point(o);
    return *this;
}

const BIGNUM& Ed25519::P() { return *Consts().P; }
const BIGNUM& Ed25519::L() { return *Consts().L; }

Ed25519::Num Ed25519::FromLittleEndian(std::span<const std::uint8_t> bytes) {
    BIGNUM* b = BN_lebin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr);
    if (!b) throw std::bad_alloc();
    return Num(b);
}

std::array<std::uint8_t, 32> Ed25519::ToLittleEndian(const BIGNUM& v) {
    std::array<std::uint8_t, 32> out{};
    // The call reports failure for a value that does not fit 32 bytes, so v must be below 2^256.
    Check(BN_bn2lebinpad(&v, out.data(), static_cast<int>(out.size())) == 32);
    return out;
}

Ed25519::Num Ed25519::Mod(const BIGNUM& v) {
    Ctx ctx;
    Num r = New();
    Check(BN_nnmod(r.get(), &v, &P(), ctx.c));
    return r;
}

// Zero has no inverse and comes back as zero, since 0^(P - 2) is 0.
Ed25519::Num Ed25519::Inv(const BIGNUM& v) {
    Ctx ctx;
    Num pMinus2 = Copy(P());
    Check(BN_sub_word(pMinus2.get(), 2));
    return ModExp(*Mod(v), *pMinus2, ctx.c);
}

Ed25519::Point Ed25519::Identity() {
    Point p;
    BN_zero(p.X.get());
    BN_one(p.Y.get());
    BN_one(p.Z.get());
    BN_zero(p.T.get());
    return p;
}

// The base point has y = 4/5. Because y is below 2^255 the sign bit in its encoding is clear,
// which makes TryDecode pick the even x.
Ed25519::Point Ed25519::MakeBase() {
    Ctx ctx;
    Num y = ModMul(*FromWord(4), *Inv(*FromWord(5)), ctx.c);
    auto bytes = ToLittleEndian(*y);
    auto base = TryDecode(bytes);
    if (!base) throw std::logic_error("Ed25519 base point does not decode");
    return std::move(*base);
}

const Ed25519::Point& Ed25519::Base() {
    static const Point base = MakeBase();
    return base;
}

std::optional<Ed25519::Point> Ed25519::TryDecode(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != 32) return std::nullopt;
    const Constants& k = Consts();
    Ctx ctx;
    std::array<std::uint8_t, 32> copy;
    std::copy(bytes.begin(), bytes.end(), copy.begin());
    // The top bit of the last byte is the parity of x; the other 255 bits are y.
    const bool sign = (copy[31] & 0x80) != 0;
    copy[31] &= 0x7F;
    Num y = FromLittleEndian(copy);
    // A y of P or more would be a second spelling of y - P; the bytes of P itself would mean 0.
    // Refusing it keeps one encoding per point.
    if (BN_cmp(y.get(), k.P.get()) >= 0) return std::nullopt;

    Num y2 = ModMul(*y, *y, ctx.c);
    Num one = FromWord(1);
    Num u = ModSub(*y2, *one, ctx.c);
    Num v = ModAdd(*ModMul(*k.D, *y2, ctx.c), *one, ctx.c);
    // The curve equation -x^2 + y^2 = 1 + d*x^2*y^2 solved for x^2. The divisor is never zero,
    // because -1/d is not a square modulo P.
    Num x2 = ModMul(*u, *Inv(*v), ctx.c);
    // If x2 is a square, the square of this candidate is x2 or -x2. In the second case a factor of
    // sqrt(-1) corrects it; if that fails too, no point has this y.
    Num x = ModExp(*x2, *k.ExpSqrt, ctx.c);
    if (!BN_is_zero(ModSub(*ModMul(*x, *x, ctx.c), *x2, ctx.c).get())) {
        x = ModMul(*x, *k.SqrtM1, ctx.c);
        if (!BN_is_zero(ModSub(*ModMul(*x, *x, ctx.c), *x2, ctx.c).get())) return std::nullopt;
    }
    // Zero is its own negative, so it has no odd twin for the sign bit to select.
    if (BN_is_zero(x.get()) && sign) return std::nullopt;
    // P is odd, so P - x has the opposite parity to x.
    if ((BN_is_odd(x.get()) != 0) != sign) x = ModSub(*k.P, *x, ctx.c);

    Point p;
    // Must come before x and y are moved into the point. With Z = 1, T is simply x*y.
    p.T = ModMul(*x, *y, ctx.c);
    p.X = std::move(x);
    p.Y = std::move(y);
    BN_one(p.Z.get());
    return p;
}

// Divides out Z, so different coordinates of the same point give the same bytes. y is below 2^255,
// which leaves the top bit free for the parity of x.
std::array<std::uint8_t, 32> Ed25519::Encode(const Point& p) {
    Ctx ctx;
    Num zi = Inv(*p.Z);
    Num x = ModMul(*p.X, *zi, ctx.c);
    Num y = ModMul(*p.Y, *zi, ctx.c);
    auto out = ToLittleEndian(*y);
    if (BN_is_odd(x.get())) out[31] |= 0x80;
    return out;
}

// The formulas hold for any two curve points, equal ones and the identity included, so ScalarMul
// and IsSmallOrder double by passing the same point twice. The result is built apart from the
// inputs.
Ed25519::Point Ed25519::Add(const Point& p, const Point& q) {
    const Constants& k = Consts();
    Ctx ctx;
    BN_CTX* c = ctx.c;
    Num a = ModMul(*ModSub(*p.Y, *p.X, c), *ModSub(*q.Y, *q.X, c), c);
    Num b = ModMul(*ModAdd(*p.Y, *p.X, c), *ModAdd(*q.Y, *q.X, c), c);
    Num cc = ModMul(*ModMul(*p.T, *k.D2, c), *q.T, c);
    Num d = ModMul(*ModAdd(*p.Z, *p.Z, c), *q.Z, c);
    Num e = ModSub(*b, *a, c);
    Num f = ModSub(*d, *cc, c);
    Num g = ModAdd(*d, *cc, c);
    Num h = ModAdd(*b, *a, c);
    Point r;
    r.X = ModMul(*e, *f, c);
    r.Y = ModMul(*g, *h, c);
    r.T = ModMul(*e, *h, c);
    r.Z = ModMul(*f, *g, c);
    return r;
}

Ed25519::Point Ed25519::Negate(const Point& p) {
    Ctx ctx;
    Num zero = New();
    Point r;
    r.X = ModSub(*zero, *p.X, ctx.c);
    r.Y = Mod(*p.Y);
    r.Z = Mod(*p.Z);
    r.T = ModSub(*zero, *p.T, ctx.c);
    return r;
}

// Double-and-add from the highest bit down. For s = 5 (binary 101) acc becomes p, then 2p, then 4p
// + p = 5p. A zero scalar has no bits and returns the identity. s must not be negative, as its
// sign is ignored.
Ed25519::Point Ed25519::ScalarMul(const BIGNUM& s, const Point& p) {
    Point acc = Identity();
    for (int bit = BN_num_bits(&s) - 1; bit >= 0; --bit) {
        acc = Add(acc, acc);
        if (BN_is_bit_set(&s, bit)) acc = Add(acc, p);
    }
    return acc;
}

// Three doublings give 8p, which is the identity exactly when the order of p divides 8, the
// cofactor. The identity has x = 0 and y = 1, that is X = 0 and Y = Z.
bool Ed25519::IsSmallOrder(const Point& p) {
    Point q = Add(p, p);
    q = Add(q, q);
    q = Add(q, q);
    Ctx ctx;
    return BN_is_zero(Mod(*q.X).get()) && BN_is_zero(ModSub(*q.Y, *q.Z, ctx.c).get());
}

Ed25519::Num Ed25519::HashToScalar(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b,
                                   std::span<const std::uint8_t> c) {
    std::array<std::uint8_t, 64> digest{};
    unsigned int len = 0;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!md) throw std::bad_alloc();
    Check(EVP_DigestInit_ex(md.get(), EVP_sha512(), nullptr));
    Check(EVP_DigestUpdate(md.get(), a.data(), a.size()));
    Check(EVP_DigestUpdate(md.get(), b.data(), b.size()));
    Check(EVP_DigestUpdate(md.get(), c.data(), c.size()));
    Check(EVP_DigestFinal_ex(md.get(), digest.data(), &len));
    Num h = FromLittleEndian(digest);
    Ctx ctx;
    Num r = New();
    // Reducing the 512-bit hash leaves ScalarMul at most 253 bits to walk.
    Check(BN_nnmod(r.get(), h.get(), &L(), ctx.c));
    return r;
}

bool Ed25519::Verify(std::span<const std::uint8_t> publicKey, std::span<const std::uint8_t> message,
                     std::span<const std::uint8_t> signature) {
    try {
        if (publicKey.size() != 32 || signature.size() != 64) return false;
        auto rBytes = signature.first(32);
        Num s = FromLittleEndian(signature.subspan(32, 32));
        // L times the base point is the identity, so s + L would satisfy the equation as well as
        // s. The bound leaves one accepted s.
        if (BN_cmp(s.get(), &L()) >= 0) return false;
        auto a = TryDecode(publicKey);
        if (!a || IsSmallOrder(*a)) return false;
        auto r = TryDecode(rBytes);
        if (!r || IsSmallOrder(*r)) return false;
        // Hashes R and the key as received, not re-encoded; the order R, key, message is fixed by
        // the scheme.
        Num k = HashToScalar(rBytes, publicKey, message);
        Point q = Add(ScalarMul(*s, Base()), ScalarMul(*k, Negate(*a)));
        auto encoded = Encode(q);
        // R was decoded only to check it. TryDecode takes canonical encodings alone, so equal
        // bytes and equal points mean the same here.
        return CRYPTO_memcmp(encoded.data(), rBytes.data(), 32) == 0;
    } catch (const std::exception&) {
        // Allocation or library failures: a signature that could not be
        // checked is not valid.
        return false;
    }
}

}  // namespace selvano
