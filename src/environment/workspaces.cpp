#include "environment/workspaces.hpp"

namespace pemarch {

template <class V>
BasicForwardWork<V>::BasicForwardWork(const Grid& g)
    : c("c", 1, lanes_of<V> == 1 ? 1 : g.NZ),
      A("A", 1, g.NZ),
      XX1M("XX1M", 1, g.NZ),
      G1("G1", 0, lanes_of<V> == 1 ? g.NR : 0),
      G2("G2", 0, lanes_of<V> == 1 ? g.NR : 0),
      YMW("YMW", 1, g.NZ),
      C("C", 1, g.NZ, 1, 3),
      hist("UOBS(NZ,.)", 0, g.NR),
      G0R("G0(NR-.)", 0, g.NR),
      field_a("UOBS(.,N)", 1, g.NZ),
      field_b("UOBS(.,N)", 1, g.NZ),
      cr("CR(.,N)", 1, g.NZ),
      ur("UR(.,N)", 1, g.NZ),
      bet("BET(.,N)", 1, g.NZ - 1),
      gam("GAM(.,N)", 1, g.NZ - 1),
      rbet("1/|BET|^2", 1, g.NZ - 1),
      loss("POBS(.,N)", 1, lanes_of<V> == 1 ? g.NZ : 1)
{
}

template <class V>
BasicTangentWork<V>::BasicTangentWork(const Grid& g)
    : cd("cd", 1, lanes_of<V> == 1 ? 1 : g.NZ),
      AD("AD", 1, g.NZ),
      XX1MD("XX1MD", 1, g.NZ),
      YMWD("YMWD", 1, g.NZ),
      CD("CD", 1, g.NZ, 1, 3),
      hist("UOBSD(NZ,.)", 0, g.NR),
      G0R("G0(NR-.)", 0, g.NR),
      field_a("UOBSD(.,l)", 1, g.NZ),
      field_b("UOBSD(.,l)", 1, g.NZ),
      crd("CRD(.,l)", 1, g.NZ),
      urd("URD(.,l)", 1, g.NZ),
      lossd("POBSD(.,l)", 1, g.NZ),
      bet0("BET(.,l)", 1, g.NZ - 1),
      gam0("GAM(.,l)", 1, g.NZ - 1),
      bet("BET(.,l)", 1, g.NZ - 1),
      gam("GAM(.,l)", 1, g.NZ - 1),
      betd("BETD(.,l)", 1, g.NZ - 1),
      gamd("GAMD(.,l)", 1, g.NZ - 1),
      bet2("BET^2", 1, g.NZ - 1),
      rbet2("1/|BET^2|^2", 1, g.NZ - 1)
{
}

template <class V>
BasicAdjointWork<V>::BasicAdjointWork(const Grid& g)
    : cb("cb", 1, lanes_of<V> == 1 ? 1 : g.NZ),
      AB("AB", 1, g.NZ),
      XX1MB("XX1MB", 1, g.NZ),
      YMWB("YMWB", 1, g.NZ),
      CB0("CB0", 1, g.NZ, 1, 3),
      urmb("URMB(.,l)", 1, g.NZ),
      urb("URB(.,l)", 1, g.NZ),
      crb("CRB(.,l)", 1, g.NZ),
      gamb("GAMB(.,l)", 1, g.NZ - 1),
      uobsb_a("UOBSB(.,l)", 1, g.NZ),
      uobsb_b("UOBSB(.,l)", 1, g.NZ),
      hist("UOBSB(NZ,.)", 0, g.NR),
      rbet("1/|BET|^2", 1, g.NZ - 1)
{
}

template struct BasicForwardWork<double>;
template struct BasicForwardWork<lane4>;
template struct BasicTangentWork<double>;
template struct BasicTangentWork<lane4>;
template struct BasicAdjointWork<double>;
template struct BasicAdjointWork<lane4>;

}  // namespace pemarch
