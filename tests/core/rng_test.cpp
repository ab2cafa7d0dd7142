// The instance generator against known answers (keys, word streams, 64-bit values,
// floats, uniform indices), the permutation and Box-Muller draws, and the per-column
// distributions against a literal full-sort version on many small tables.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "check.hpp"
#include "velmora/core/orderings.hpp"
#include "velmora/core/distributions.hpp"
#include "velmora/core/rng.hpp"
#include "velmora/core/status.hpp"

namespace {

using velmora::core::build_rng;
using velmora::core::DataMatrix;
using velmora::core::Gauss;
using velmora::core::get_distribution;
using velmora::core::get_samples;
using velmora::core::permute;
using velmora::core::Rng;

// Known answers of a widely used implementation of this generator.
struct SeedVector {
  std::uint64_t seed;
  const char* key_hex;
  std::uint32_t u32[80];
  std::uint64_t u64[20];
  std::uint64_t f64_bits[20];
};

const SeedVector kSeedVectors[] = {
    {0ULL,
     "ecf273f981b5cd4587f0467306ad6cadd0d0a3e33317e767f29bea72d78a7dfe",
     {3442241407u, 3140108210u, 2384947579u, 3321986196u, 3476097558u, 111001858u, 2883974864u,
      2508944925u, 3739319057u, 1126014292u, 527549474u, 3315658513u, 302217491u, 939296079u,
      3388957127u, 3408973338u, 2651684780u, 3218384046u, 2276997204u, 4161555939u, 3650649982u,
      4279150461u, 1213208576u, 598617211u, 198490043u, 484751483u, 4254467669u, 4143937775u,
      884675568u, 212171618u, 1849415330u, 1828376452u, 2799776410u, 1978174563u, 821076776u,
      3969677884u, 4275392186u, 975132144u, 1702370557u, 2402313916u, 2945936107u, 667391263u,
      3096617060u, 3588443257u, 1995394993u, 878643607u, 325009139u, 2160923816u, 3781054093u,
      2739112912u, 3210151128u, 2056642569u, 1479250479u, 3762722535u, 3408471338u, 3739457916u,
      3143762262u, 271577128u, 3973882645u, 4238662712u, 693850995u, 931138443u, 1876721159u,
      4196412386u, 1275841650u, 3940391150u, 1667408037u, 2908566801u, 1628334484u, 64531984u,
      3516066455u, 297304634u, 3676175843u, 2654953768u, 3010042029u, 2636118674u, 2884746897u,
      3372570210u, 1395640168u, 2859969554u},
     {13486662071293341567ULL, 14267822071968393595ULL, 476749353381333526ULL,
      10775836403224147664ULL, 4836194562707913489ULL, 14240644878566540322ULL,
      4034245940868249875ULL, 14641429003034911175ULL, 13822854226189844396ULL,
      17873746660756568148ULL, 18378811288308973438ULL, 2571041345280940032ULL,
      2081991766370990011ULL, 17798077224538474069ULL, 911270161334080496ULL,
      7852817067965929122ULL, 8496195056663868058ULL, 17049636688255558440ULL,
      4188160672033754810ULL, 10317859705648061693ULL},
     {4604760503759775117ULL, 4605141929541354733ULL, 4583106430055007264ULL,
      4603436858414038206ULL, 4598394466170550366ULL, 4605128659427388984ULL,
      4597047406893793724ULL, 4605324354800664556ULL, 4604924660085408175ULL,
      4606902634906973959ULL, 4607149248494646031ULL, 4594189585418037260ULL,
      4592797201000551600ULL, 4606865686940070592ULL, 4587280119171216928ULL,
      4601340386585841396ULL, 4601968685402929228ULL, 4606500237459463700ULL,
      4597348021603101348ULL, 4603213236979674883ULL}},
    {1ULL,
     "ead81d725d26104e899c3bf842ce782ebad303da9997d2c2120256ac7366fb1b",
     {3543144545u, 4184349284u, 3423430986u, 2968834341u, 843631066u, 1838137690u, 929310163u,
      754136343u, 3309139028u, 1093291490u, 2224362811u, 4134347457u, 3401895916u, 1669057960u,
      4283878343u, 3043020134u, 481538982u, 2234859292u, 669354218u, 1655708072u, 2320007366u,
      867333133u, 1767294172u, 267356517u, 3477550577u, 4018430296u, 3456080547u, 1858639106u,
      616382473u, 834459173u, 1561351278u, 610328117u, 899315401u, 3832353787u, 2136339620u,
      1677262359u, 1324429986u, 3788011736u, 1416681689u, 184569069u, 2103123720u, 2613257324u,
      1350730767u, 1137348671u, 1053601283u, 4069366777u, 2683666766u, 2524165064u, 4093971866u,
      2717204071u, 193675711u, 534048476u, 1609957482u, 1127568158u, 2218708770u, 816535222u,
      687110045u, 2645708902u, 1883334526u, 1509081434u, 3956628168u, 2035417861u, 205458269u,
      1009101312u, 114034083u, 4106537461u, 3412652656u, 1136462375u, 1271401916u, 219702705u,
      1681399821u, 2734897413u, 1288934962u, 820558146u, 348875689u, 1925532017u, 857451677u,
      690845898u, 3622391368u, 3398851083u},
     {17971643333364160609ULL, 12751046405260142922ULL, 7894741264938617306ULL,
      3238990930839348691ULL, 4695651197854250068ULL, 17756887120340129083ULL,
      7168549356730372076ULL, 13069671960883416007ULL, 9598647570783253414ULL,
      7111212021632567530ULL, 3725167443292225734ULL, 1148287498654762204ULL,
      17259026706053150193ULL, 7982794178792757923ULL, 3583974858498588681ULL,
      2621339303905612910ULL, 16459834182766065353ULL, 7203786980853150884ULL,
      16269386524308615842ULL, 792718116624849113ULL},
     {4606950436016645635ULL, 4604401316422844845ULL, 4601381328184447538ULL,
      4595494174452331024ULL, 4598257216790810460ULL, 4606845574584504994ULL,
      4600672156399087922ULL, 4604556895307426521ULL, 4602862059179447926ULL,
      4600616162907781474ULL, 4596443737953215552ULL, 4589131817119034752ULL,
      4606602478679091430ULL, 4601467317358133222ULL, 4596167971186040480ULL,
      4594287823618476072ULL, 4606212247954830158ULL, 4600706568141395324ULL,
      4606119255934098982ULL, 4586353931321926064ULL}},
    {2ULL,
     "4dd110ccb17c371eedef448eee7dd70722fa5429d7aa4398736dac0593aaf378",
     {348700191u, 1277004721u, 3967593022u, 75366465u, 1167592127u, 1978402363u, 2284432002u,
      2129351212u, 1672753842u, 825430616u, 2931157029u, 1165921853u, 2195693721u, 4236829812u,
      543416408u, 3408408547u, 590863898u, 1026720492u, 2249499986u, 1213482287u, 3096493804u,
      2753272506u, 1309751935u, 953656500u, 385262223u, 2499441881u, 2811470333u, 3754424558u,
      2694517961u, 1848876167u, 1622939488u, 3347040539u, 794403234u, 1992784000u, 2569904257u,
      3140835961u, 525573111u, 4142924662u, 1160331915u, 666483005u, 2882522976u, 855347404u,
      81181851u, 2164309962u, 2684805126u, 4062861168u, 2545230601u, 1927868315u, 3268880525u,
      4289285670u, 2195770854u, 2649417963u, 4026623307u, 21914395u, 2423601692u, 1441920217u,
      969955339u, 2761679753u, 2426830371u, 236383112u, 3734183592u, 3469959263u, 3761452936u,
      1821131338u, 2161573604u, 2355049374u, 1427563190u, 3039635268u, 2841636546u, 3563711413u,
      2747192312u, 3124945812u, 3527893348u, 1977677415u, 1875652922u, 3971789402u, 927853725u,
      2885030810u, 245539541u, 1493900442u},
     {5484693513881304607ULL, 323696506357721662ULL, 8497173448581712575ULL,
      9145493819522394754ULL, 3545197502509888178ULL, 5007596231257876517ULL,
      18197045483453522073ULL, 14639003241315295320ULL, 4409730935863893530ULL,
      5211866739189785938ULL, 11825215373342457580ULL, 4095923480427575935ULL,
      10735021137532985999ULL, 16125130694720725501ULL, 7940862674313352393ULL,
      14375429655014152032ULL, 8558942108786467234ULL, 13489787737165635713ULL,
      17793725933607427063ULL, 2862522710975136395ULL},
     {4599027765927555630ULL, 4580714979320263328ULL, 4601969640863786498ULL,
      4602602766226033258ULL, 4596092234162625048ULL, 4598561850612493690ULL,
      4607060495660243956ULL, 4605323170346699900ULL, 4597780776024644588ULL,
      4598761333530395944ULL, 4603949250489291287ULL, 4597167870838245532ULL,
      4603416929085087444ULL, 4606048818517308020ULL, 4601426368623290052ULL,
      4605194472306513794ULL, 4602029961821017704ULL, 4604762029963814324ULL,
      4606863562286295667ULL, 4594758884960408736ULL}},
    {42ULL,
     "a48fa17b58323d0aeab8a1cc690114b82b8cc87518b4f7548d446ea1e4df20f2",
     {572990626u, 2261546851u, 1068323197u, 2330987027u, 3729863889u, 2733596785u, 4252381362u,
      1743334776u, 4161904618u, 147501279u, 2651816360u, 1782226083u, 1493727483u, 3167213800u,
      797882167u, 3647507867u, 2703000414u, 563838535u, 2059024926u, 13967647u, 3530272311u,
      4003532857u, 2572069897u, 2173894958u, 3721590354u, 1677825859u, 3049734106u, 605074967u,
      3445272060u, 2246435968u, 3514835344u, 939333355u, 2735157194u, 54086524u, 688837619u,
      2230156321u, 1985631972u, 215923834u, 2843956511u, 2776483785u, 1120269759u, 3632642512u,
      1991223346u, 2137720235u, 4204416963u, 2173157403u, 1779056421u, 251233087u, 399428432u,
      1507580003u, 1296971858u, 1922253343u, 600805589u, 3411857076u, 2502184900u, 874176049u,
      2229941234u, 1725345741u, 705145811u, 2811488254u, 3716826849u, 1821009076u, 839921388u,
      3816013056u, 3999709097u, 3959822768u, 1812991503u, 3733629289u, 2772851667u, 2786967984u,
      3473449267u, 948209383u, 1521163446u, 2478340938u, 1618511311u, 1675496178u, 2574986343u,
      286614571u, 416510036u, 1839371259u},
     {9713269763989775522ULL, 10011513049433592189ULL, 11740708795755607249ULL,
      7487565853151867058ULL, 633513173585076202ULL, 7654602743214997928ULL,
      13603079691933612283ULL, 15665927001465599799ULL, 2421668070752551774ULL,
      59990589126097438ULL, 17195042692806716983ULL, 9336807752121363465ULL,
      7206207196509697618ULL, 2598777197943013338ULL, 9648369018563374588ULL,
      4034406043281793424ULL, 232299854469476298ULL, 9578448464351515635ULL,
      927385807442564836ULL, 11924907057293251871ULL},
     {4602918027047224548ULL, 4603063653651445162ULL, 4603907987511953958ULL,
      4600983695946374540ULL, 4585110142704427824ULL, 4601146817909326816ULL,
      4604817348301103375ULL, 4605824597963960790ULL, 4593897840741224000ULL,
      4569645246167074560ULL, 4606571236485123445ULL, 4602734207705491925ULL,
      4600708931633247420ULL, 4594243757005267868ULL, 4602886337230121813ULL,
      4597047719593820176ULL, 4578412992233224512ULL, 4602852196334510554ULL,
      4587406022656439456ULL, 4603997928069345386ULL}},
    {12345ULL,
     "7e09091bd49ea3a886611f0a384e02af6be26fd8b2cf50e62d629b57edbf4416",
     {2287849814u, 1313969190u, 3997324363u, 3792952734u, 2800033383u, 2347594409u, 2678198528u,
      1211726978u, 2666974484u, 1908711429u, 2761448674u, 3715784964u, 182110445u, 2773290581u,
      2821157984u, 2544808008u, 3204111334u, 1009472915u, 762555447u, 2251050177u, 3057492032u,
      981174627u, 3249759539u, 2440950795u, 4109425615u, 2700504044u, 2504942715u, 2296033833u,
      2802044496u, 2050637u, 3840455661u, 3813625684u, 1265714927u, 1972131167u, 2598302129u,
      4266254798u, 3355065332u, 503438921u, 897156725u, 3808473845u, 831243040u, 4280676343u,
      2919048327u, 1403872134u, 3001386403u, 2528223090u, 2419145681u, 4186623221u, 2892830314u,
      1603813407u, 2066323241u, 3862783915u, 1842616351u, 24476109u, 515690609u, 3084920982u,
      2856352956u, 2941508088u, 1605561281u, 1923512161u, 3814828483u, 1467346965u, 3800895947u,
      3932880287u, 1231179688u, 748583679u, 4051416969u, 1880348878u, 528103422u, 969987359u,
      778541688u, 3143951422u, 4179267794u, 566346698u, 502505963u, 219570289u, 3898789242u,
      3407968291u, 2598345206u, 2286888490u},
     {5643454701289460054ULL, 16290607951801111627ULL, 10082841213727481447ULL,
      5204327744869110016ULL, 8197853167723400468ULL, 15959174902109986018ULL,
      11911192347881949421ULL, 10929867171780064352ULL, 4335653159326899174ULL,
      9668186892632566839ULL, 4214112937687490624ULL, 10483803838919959859ULL,
      11598576555805170639ULL, 9861390225749468283ULL, 8807421653012048ULL,
      16379397595806086125ULL, 8470238866953029359ULL, 18323424836411388337ULL,
      2162253704583592948ULL, 16357270612843529845ULL},
     {4599182806149633908ULL, 4606129617959241802ULL, 4603098481856666787ULL,
      4598753971231254660ULL, 4601677335902010802ULL, 4605967785415447307ULL,
      4603991231433890649ULL, 4603512068750247150ULL, 4597636092867345772ULL,
      4602896013926444661ULL, 4597398709621956304ULL, 4603294264388499052ULL,
      4603838587004165659ULL, 4602990351491443148ULL, 4557443045297211392ULL,
      4606172972277603606ULL, 4601943337561414736ULL, 4607122204328680414ULL,
      4593110724196694584ULL, 4606162168086703920ULL}},
    {9223372036854775808ULL,
     "73b9ecf28d4581b5467387f26cac06ada1e3d0d0e5673317ea7af29b3dfed78a",
     {3386103874u, 2887732738u, 1638862098u, 2517713971u, 2488319179u, 2578498278u, 2436667414u,
      1287126090u, 830795503u, 1502597256u, 2301509023u, 647489661u, 3502270403u, 83044806u,
      2106477725u, 57007672u, 2843191353u, 1670728096u, 3386125671u, 377062099u, 2470824154u,
      1614789933u, 576288999u, 2323924194u, 1226607388u, 2114417506u, 3452533793u, 779160435u,
      2884456275u, 677070265u, 653010973u, 1861983679u, 4206409547u, 456643456u, 104406147u,
      3430290280u, 3482439719u, 1709264417u, 2976617909u, 526045544u, 1352115084u, 2537542494u,
      4142086299u, 3741523094u, 3838890490u, 1916337602u, 3434282256u, 1562267672u, 388692940u,
      1920496714u, 4000975931u, 790690568u, 1448129279u, 4107155105u, 3359782770u, 3307466704u,
      3113452813u, 2457499277u, 1790384663u, 1989566122u, 1655665268u, 3724663428u, 4012300061u,
      1842622318u, 2091933937u, 718505056u, 2091010444u, 3220349836u, 311581149u, 4234402797u,
      3503982434u, 2707382766u, 3373160223u, 189621260u, 1718539207u, 4130699440u, 2427145895u,
      2613436133u, 4241537999u, 3328393378u},
     {12402717672684640322ULL, 10813499167766154514ULL, 11074565779290635467ULL,
      5528164464815020054ULL, 6453606074410135279ULL, 2780946920794635679ULL,
      356674729374934979ULL, 244846088967572637ULL, 7175722535671539769ULL,
      1619469387152239975ULL, 6935469954615855322ULL, 9981178412189448423ULL,
      9081354039586491164ULL, 3346468590114667553ULL, 2907994648153509715ULL,
      7997159007643772957ULL, 1961268713658824523ULL, 14732984568491089027ULL,
      7341234774713946151ULL, 2259348410663146933ULL},
     {4604231234033891963ULL, 4603455248435787233ULL, 4603582722367195671ULL,
      4599070218028076838ULL, 4599973969599947066ULL, 4594599557245212444ULL,
      4581230264054907264ULL, 4578805062061290048ULL, 4600679161456647658ULL,
      4590990472956728360ULL, 4600444539795460466ULL, 4603048841816853295ULL,
      4602540129722189602ULL, 4595704091755603132ULL, 4594847697337710244ULL,
      4601481345511308042ULL, 4592325626575894704ULL, 4605369059666609955ULL,
      4600840794502587508ULL, 4593490000392317840ULL}},
    {18446744073709551615ULL,
     "2f4792e3d610281035542d952cf95e439ae9347b03ddc537637ac7b04320613e",
     {775774136u, 262641736u, 1091716766u, 171143348u, 1707480664u, 312753519u, 1313939515u,
      1560817553u, 3495174055u, 823411922u, 3554383168u, 2399843206u, 1211917465u, 3532911656u,
      1761240326u, 618776519u, 2347140220u, 1554337254u, 1723102653u, 618380624u, 1974813045u,
      2811335849u, 1743964813u, 2469623460u, 210444941u, 3981990381u, 1619156289u, 3506812296u,
      97025344u, 2486588894u, 1831151722u, 1715169499u, 1925622957u, 3126260052u, 2937101404u,
      2556661851u, 2036537575u, 1488494674u, 3940395476u, 3387458894u, 248848111u, 3325533725u,
      1222761963u, 3274273747u, 491495003u, 1606952533u, 3245581348u, 3402314265u, 1462263047u,
      3231173494u, 2436815818u, 2136876677u, 2337111914u, 281729728u, 2178780434u, 920620164u,
      1818071040u, 2820669783u, 2742764807u, 2964929612u, 3663226460u, 4070200204u, 1974040511u,
      1661562430u, 3694631633u, 2115214889u, 1350906858u, 4130650919u, 2655940805u, 1560403524u,
      1731409957u, 1751638387u, 1336959385u, 4198339835u, 2428047456u, 3256352564u, 3951990913u,
      3724340778u, 1745475155u, 3771826250u},
     {1128037667460439992ULL, 735055083679663774ULL, 1343266137521395288ULL,
      6703660346471686203ULL, 3536527279621676967ULL, 10307248088852174144ULL,
      15173740023389119641ULL, 2657624914398962950ULL, 6675827675231585404ULL,
      2655924558283175357ULL, 12074595531502207349ULL, 10606951995878328973ULL,
      17102518459592024717ULL, 15061644126149827905ULL, 10679817978423835968ULL,
      7366596907132856426ULL, 13427184684056882349ULL, 10980779039912926300ULL,
      6393035947136719079ULL, 14549025170214726100ULL},
     {4588973615312829104ULL, 4585903438877041792ULL, 4589911554012857872ULL,
      4600218163225007176ULL, 4596075300133546508ULL, 4603208055526161266ULL,
      4605584272291071884ULL, 4594358693951470896ULL, 4600190982881999264ULL,
      4594355372943432248ULL, 4604071018144642728ULL, 4603354395324513881ULL,
      4606526058636874084ULL, 4605529537966248011ULL, 4603389974417553679ULL,
      4600865562210027850ULL, 4604731462066788565ULL, 4603536928060858899ULL,
      4599914819085031622ULL, 4605279235741670325ULL}},
};

struct IndexVector {
  std::uint64_t seed;
  std::uint32_t n;
  std::uint32_t values[20];
  std::uint32_t next_u32_after;
};

const IndexVector kIndexVectors[] = {
    {7, 1u,
     {0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u},
     2155820754u},
    {7, 2u,
     {0u, 0u, 0u, 0u, 0u, 0u, 1u, 1u, 1u, 0u, 1u, 1u, 1u, 0u, 1u, 0u, 0u, 0u, 0u, 1u},
     2155820754u},
    {7, 3u,
     {1u, 0u, 0u, 0u, 0u, 0u, 1u, 1u, 1u, 0u, 2u, 2u, 1u, 0u, 2u, 0u, 1u, 0u, 1u, 2u},
     2155820754u},
    {7, 7u,
     {2u, 0u, 0u, 2u, 0u, 0u, 4u, 3u, 4u, 1u, 5u, 6u, 4u, 1u, 5u, 1u, 3u, 0u, 2u, 5u},
     2155820754u},
    {7, 10u,
     {4u, 0u, 1u, 3u, 0u, 1u, 6u, 5u, 6u, 2u, 7u, 9u, 5u, 1u, 7u, 2u, 4u, 1u, 3u, 7u},
     2155820754u},
    {7, 1000u,
     {416u, 30u, 142u, 307u, 60u, 142u, 651u, 542u, 618u, 272u, 737u, 951u, 596u, 175u, 743u,
      256u, 470u, 125u, 376u, 723u},
     2155820754u},
    {7, 65537u,
     {27305u, 1986u, 9342u, 20125u, 3979u, 9348u, 42720u, 35554u, 40546u, 17858u, 48305u,
      62334u, 39064u, 11499u, 48731u, 16827u, 30804u, 8206u, 24702u, 47412u},
     2155820754u},
    {7, 2147483649u,
     {894729695u, 65106036u, 659462772u, 130408038u, 1399836749u, 1165046787u, 1328615643u,
      1582839281u, 1280047721u, 1596813125u, 1009372116u, 809449654u, 1077910377u, 845254658u,
      200228460u, 182629699u, 802928572u, 1350473557u, 1893634711u, 836073567u},
     3982185856u},
    {7, 4294967295u,
     {1789459389u, 612261766u, 260816077u, 2799673496u, 2657231285u, 3165678560u, 2560095441u,
      3193626249u, 2018744230u, 1618899307u, 2155820754u, 1690509316u, 400456919u, 1363027663u,
      1210644521u, 3381075689u, 1672147133u, 3982185855u, 3814665601u, 362411629u},
     530504995u},
};

std::string key_hex(const Rng& rng) {
  std::string out;
  char byte[3];
  for (const std::uint32_t word : rng.key())
    for (int b = 0; b < 4; ++b) {
      std::snprintf(byte, sizeof byte, "%02x", static_cast<unsigned>((word >> (8 * b)) & 0xFFu));
      out += byte;
    }
  return out;
}

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

DataMatrix column_matrix(const std::vector<std::vector<double>>& columns) {
  const std::size_t rows = columns.empty() ? 0 : columns[0].size();
  DataMatrix m(rows, columns.size());
  for (std::size_t j = 0; j < columns.size(); ++j)
    for (std::size_t i = 0; i < rows; ++i) m.at(i, j) = columns[j][i];
  return m;
}

}  // namespace

TEST("rng: PCG32 key expansion") {
  for (const auto& v : kSeedVectors) CHECK_EQ(key_hex(Rng::from_seed(v.seed)), std::string(v.key_hex));
}

TEST("rng: word stream over five blocks") {
  for (const auto& v : kSeedVectors) {
    Rng rng = Rng::from_seed(v.seed);
    for (std::uint32_t expected : v.u32) CHECK_EQ(rng.next_u32(), expected);
  }
}

TEST("rng: 64-bit values and floats of a fresh generator") {
  for (const auto& v : kSeedVectors) {
    Rng a = Rng::from_seed(v.seed), b = Rng::from_seed(v.seed);
    for (int i = 0; i < 20; ++i) {
      CHECK_EQ(a.next_u64(), v.u64[i]);
      const double f = b.next_f64();
      CHECK_EQ(bits(f), v.f64_bits[i]);
      CHECK(f >= 0.0 && f < 1.0);
    }
  }
}

namespace {

// ChaCha with 12 rounds written out word by word, as the block function is defined.
std::array<std::uint32_t, 16> literal_block(const std::array<std::uint32_t, 8>& key, std::uint64_t counter) {
  std::uint32_t x[16] = {0x61707865u, 0x3320646eu, 0x79622d32u, 0x6b206574u, key[0], key[1], key[2], key[3],
                         key[4], key[5], key[6], key[7], static_cast<std::uint32_t>(counter),
                         static_cast<std::uint32_t>(counter >> 32), 0u, 0u};
  std::uint32_t in[16];
  std::copy(std::begin(x), std::end(x), in);
  auto rotl = [](std::uint32_t v, int c) { return (v << c) | (v >> (32 - c)); };
  auto qr = [&](int a, int b, int c, int d) {
    x[a] += x[b]; x[d] = rotl(x[d] ^ x[a], 16);
    x[c] += x[d]; x[b] = rotl(x[b] ^ x[c], 12);
    x[a] += x[b]; x[d] = rotl(x[d] ^ x[a], 8);
    x[c] += x[d]; x[b] = rotl(x[b] ^ x[c], 7);
  };
  for (int i = 0; i < 6; ++i) {
    qr(0, 4, 8, 12); qr(1, 5, 9, 13); qr(2, 6, 10, 14); qr(3, 7, 11, 15);
    qr(0, 5, 10, 15); qr(1, 6, 11, 12); qr(2, 7, 8, 13); qr(3, 4, 9, 14);
  }
  std::array<std::uint32_t, 16> out;
  for (int i = 0; i < 16; ++i) out[static_cast<std::size_t>(i)] = x[i] + in[i];
  return out;
}

}  // namespace

TEST("rng: word stream equals the literal block function over many blocks") {
  const std::uint64_t seeds[] = {0, 3, 0x0123456789ABCDEFULL, 18446744073709551615ULL};
  for (const std::uint64_t s : seeds) {
    Rng rng = Rng::from_seed(s);
    for (std::uint64_t counter = 0; counter < 1000; ++counter)
      for (const std::uint32_t w : literal_block(rng.key(), counter)) CHECK_EQ(rng.next_u32(), w);
  }
}

TEST("rng: a 64-bit value spans the block boundary, low word first") {
  for (const auto& v : kSeedVectors) {
    Rng rng = Rng::from_seed(v.seed);
    CHECK_EQ(rng.next_u32(), v.u32[0]);
    for (int i = 0; i < 39; ++i)
      CHECK_EQ(rng.next_u64(), (std::uint64_t{v.u32[2 * i + 2]} << 32) | v.u32[2 * i + 1]);
    CHECK_EQ(rng.next_u32(), v.u32[79]);
  }
}

namespace {

// Words [first, first + count) of the literal stream.
std::vector<std::uint32_t> literal_words(const std::array<std::uint32_t, 8>& key, std::uint64_t first, std::size_t count) {
  std::vector<std::uint32_t> out;
  for (std::uint64_t p = first; out.size() < count; ++p) out.push_back(literal_block(key, p / 16)[p % 16]);
  return out;
}

}  // namespace

TEST("rng: mixed 32- and 64-bit draws across refills keep word order and position") {
  // Runs of single words shift the 64-bit draws onto every alignment, so some of them
  // take their low word from one refill and their high word from the next.
  const std::uint64_t seeds[] = {0, 7, 18446744073709551615ULL};
  for (const std::uint64_t s : seeds) {
    Rng rng = Rng::from_seed(s);
    const std::vector<std::uint32_t> want = literal_words(rng.key(), 0, 2000);
    std::size_t at = 0;
    for (int step = 0; at + 40 < want.size(); ++step) {
      for (int i = 0; i < step % 3; ++i) CHECK_EQ(rng.next_u32(), want[at++]);
      for (int i = 0; i < 1 + step % 7; ++i, at += 2)
        CHECK_EQ(rng.next_u64(), (std::uint64_t{want[at + 1]} << 32) | want[at]);
      CHECK_EQ(rng.word_position(), std::uint64_t{at});
    }
    const double f = rng.next_f64();
    CHECK_EQ(f, static_cast<double>(((std::uint64_t{want[at + 1]} << 32) | want[at]) >> 11) * 0x1.0p-53);
  }
}

TEST("rng: next_words copies the stream in runs of any length, across refills") {
  Rng rng = Rng::from_seed(99);
  const std::vector<std::uint32_t> want = literal_words(rng.key(), 0, 3000);
  std::vector<std::uint32_t> got;
  for (std::size_t n = 0; got.size() + n <= want.size(); n = (n * 7 + 3) % 300) {
    std::vector<std::uint32_t> run(n);
    rng.next_words(run.data(), n);
    got.insert(got.end(), run.begin(), run.end());
    CHECK_EQ(rng.word_position(), std::uint64_t{got.size()});
  }
  CHECK(std::equal(got.begin(), got.end(), want.begin()));
  CHECK_EQ(rng.next_u32(), want[got.size()]);
}

TEST("rng: seek_word lands where drawing would have arrived") {
  const std::uint64_t positions[] = {0, 1, 15, 16, 17, 63, 64, 65, 127, 1001,
                                     (std::uint64_t{1} << 36) - 3,  // the block counter carries into its high word
                                     (std::uint64_t{1} << 63) + 9};
  Rng rng = Rng::from_seed(12345);
  for (const std::uint64_t p : positions) {
    rng.seek_word(p);
    CHECK_EQ(rng.word_position(), p);
    const std::vector<std::uint32_t> want = literal_words(rng.key(), p, 150);
    CHECK_EQ(rng.next_u64(), (std::uint64_t{want[1]} << 32) | want[0]);
    for (std::size_t i = 2; i < want.size(); ++i) CHECK_EQ(rng.next_u32(), want[i]);
    CHECK_EQ(rng.word_position(), p + want.size());
  }
  // Backwards too, and a copy moved ahead leaves the original where it was.
  Rng a = Rng::from_seed(3), b = a;
  for (int i = 0; i < 100; ++i) (void)a.next_u32();
  b.seek_word(1000);
  b.seek_word(100);
  CHECK_EQ(b.next_u64(), a.next_u64());
  Rng c = a;
  c.seek_word(5000);
  CHECK_EQ(a.word_position(), std::uint64_t{102});
  CHECK_EQ(Rng::from_seed(3).word_position(), std::uint64_t{0});
}

TEST("rng: build_rng with a seed is from_seed") {
  const std::uint64_t seeds[] = {0, 1, 18446744073709551615ULL};
  for (const std::uint64_t s : seeds) {
    Rng a = build_rng(s), b = Rng::from_seed(s);
    CHECK(a.key() == b.key());
    for (int i = 0; i < 40; ++i) CHECK_EQ(a.next_u32(), b.next_u32());
  }
  CHECK(build_rng(0).key() != build_rng(18446744073709551615ULL).key());
}

TEST("rng: unseeded generators differ, also across threads") {
  const Rng a = build_rng(std::nullopt), b = build_rng(std::nullopt);
  CHECK(a.key() != b.key());
  std::optional<Rng> other;
  std::thread t([&] { other = build_rng(std::nullopt); });
  t.join();
  CHECK(other->key() != a.key() && other->key() != b.key());
}

TEST("rng: uniform_index draws and the word after them") {
  for (const auto& v : kIndexVectors) {
    Rng rng = Rng::from_seed(v.seed);
    for (std::uint32_t expected : v.values) CHECK_EQ(rng.uniform_index(v.n), expected);
    CHECK_EQ(rng.next_u32(), v.next_u32_after);
  }
}

TEST("rng: uniform_index of a power of two takes the top bits of one word") {
  // The low half of n * x is a multiple of n, so it never exceeds 2^32 - n: one word
  // each, even when it equals that bound (every odd word for n = 2^31).
  for (const auto& v : kSeedVectors)
    for (int shift = 0; shift < 32; ++shift) {
      Rng rng = Rng::from_seed(v.seed);
      for (int i = 0; i < 80; ++i) {
        const std::uint32_t expected = shift == 0 ? 0u : v.u32[i] >> (32 - shift);
        CHECK_EQ(rng.uniform_index(1u << shift), expected);
      }
    }
}

TEST("rng: uniform_index stays below n near the top of the range") {
  const std::uint32_t ns[] = {1, 2, 3, 2147483648u, 2147483649u, 4294967294u, 4294967295u};
  Rng rng = Rng::from_seed(99);
  for (const std::uint32_t n : ns)
    for (int i = 0; i < 2000; ++i) CHECK(rng.uniform_index(n) < n);
}

TEST("rng: uniform_index of an empty range faults and draws nothing") {
  Rng rng = Rng::from_seed(0);
  CHECK_FAULT(rng.uniform_index(0), "cannot sample empty range");
  CHECK_EQ(rng.next_u32(), kSeedVectors[0].u32[0]);
}

TEST("rng: uniform_inclusive") {
  for (const auto& v : kSeedVectors) {
    Rng rng = Rng::from_seed(v.seed);
    CHECK_EQ(rng.uniform_inclusive(4294967295u), v.u32[0]);  // the whole range: just the word
    CHECK_EQ(rng.uniform_inclusive(0), 0u);                    // one word, always 0
    CHECK_EQ(rng.next_u32(), v.u32[2]);
  }
  const std::uint32_t bounds[] = {1, 6, 999, 65536, 2147483648u, 4294967294u};
  for (const std::uint32_t b : bounds) {
    Rng a = Rng::from_seed(7), c = Rng::from_seed(7);
    for (int i = 0; i < 50; ++i) CHECK_EQ(a.uniform_inclusive(b), c.uniform_index(b + 1));
    CHECK_EQ(a.next_u32(), c.next_u32());
  }
}

TEST("rng: permute draws nothing for fewer than two items") {
  for (std::size_t len = 0; len < 2; ++len) {
    Rng rng = Rng::from_seed(0);
    std::vector<std::size_t> items(len, 5);
    permute(items, rng);
    CHECK(items == std::vector<std::size_t>(len, 5));
    CHECK_EQ(rng.next_u32(), kSeedVectors[0].u32[0]);
  }
}

TEST("rng: permute swaps i with a uniform index in [0, i + 1)") {
  struct Case {
    std::uint64_t seed;
    std::vector<std::size_t> expected;
    std::uint32_t next_word;
  };
  const Case cases[] = {
      {42, {9, 1, 3, 7, 4, 0, 6, 5, 8, 2}, 2651816360u},
      {3, {1, 0}, 4211637060u},
  };
  for (const auto& c : cases) {
    Rng rng = Rng::from_seed(c.seed);
    std::vector<std::size_t> items(c.expected.size());
    for (std::size_t i = 0; i < items.size(); ++i) items[i] = i;
    permute(items, rng);
    CHECK(items == c.expected);
    CHECK_EQ(rng.next_u32(), c.next_word);
  }
  // Any length: the words go exactly as the literal swap loop spends them.
  for (std::size_t len = 2; len < 40; ++len) {
    Rng rng = Rng::from_seed(len), literal = Rng::from_seed(len);
    std::vector<std::size_t> items(len), expected(len);
    for (std::size_t i = 0; i < len; ++i) items[i] = expected[i] = i * 10;
    permute(items, rng);
    for (std::size_t i = 0; i < len; ++i)
      std::swap(expected[i], expected[literal.uniform_index(static_cast<std::uint32_t>(i + 1))]);
    CHECK(items == expected);
    CHECK_EQ(rng.next_u32(), literal.next_u32());
  }
}

TEST("rng: Box-Muller samples, four words each") {
  const std::uint64_t expected[] = {4621726294581274172ULL, 4622480242333278663ULL, 4623630442805184832ULL,
                                    4621420108134720880ULL, 4620851099844193558ULL, 4623680960485092869ULL};
  Rng rng = Rng::from_seed(1);
  const Gauss g{10.0, 2.0};
  for (const std::uint64_t e : expected) CHECK_EQ(bits(g.sample(rng)), e);
  CHECK_EQ(rng.next_u32(), kSeedVectors[1].u32[24]);
}

TEST("rng: near samples stay far inside their tolerance of the exact ones") {
  // The tolerance is meant to exceed the real difference by a wide margin; a wrong
  // series term or reduction step shows up as a difference near the tolerance itself.
  const Gauss gausses[] = {{0.0, 1.0}, {1309.0, 500.0}, {74.0, 100.0}, {-3.5, 1e-3}, {1e9, 2.5e8}, {7.0, 0.0}};
  std::vector<std::pair<std::uint64_t, std::uint64_t>> words;
  // u1 at its smallest, around sqrt(2)/2 and 1/2 (where the reduction changes), at its
  // largest; u2 at 0, at the quarters and eighths (where cos is 0 or the reduction
  // turns) and one step to either side, at its largest.
  const std::uint64_t u1s[] = {1, 2, 3, 1ULL << 26, 0x16A09E667F3BCCULL, 0x16A09E667F3BCDULL, 0x16A09E667F3BCEULL,
                               1ULL << 52, (1ULL << 52) + 1, (1ULL << 53) - 1};
  std::vector<std::uint64_t> u2s = {0, 1, (1ULL << 53) - 1};
  for (std::uint64_t eighth = 1; eighth < 8; ++eighth)
    for (const std::uint64_t step : {std::uint64_t{0}, std::uint64_t{1}, ~std::uint64_t{0}})
      u2s.push_back(eighth * (1ULL << 50) + step);
  for (const std::uint64_t u1 : u1s)
    for (const std::uint64_t u2 : u2s) words.push_back({u1 << 11, u2 << 11});
  Rng rng = Rng::from_seed(31337);
  for (int i = 0; i < 200000; ++i) {
    std::uint64_t a = rng.next_u64() >> (i % 2 ? 0 : rng.uniform_index(53));  // small u1 half the time
    if ((a >> 11) == 0) a = 1ULL << 11;
    words.push_back({a, rng.next_u64()});
  }
  for (const Gauss& g : gausses) {
    const double tolerance = g.near_tolerance();
    double worst = 0.0;
    for (const auto& [a, b] : words) worst = std::max(worst, std::fabs(g.sample_near(a, b) - g.sample_from(a, b)));
    CHECK(worst <= tolerance * 0x1.0p-16);
    // The batch form gives the same values.
    std::vector<std::uint64_t> as, bs;
    for (std::size_t i = 0; i < 100; ++i) as.push_back(words[i].first), bs.push_back(words[i].second);
    std::vector<double> batch(as.size());
    g.sample_near(as.data(), bs.data(), batch.data(), as.size());
    for (std::size_t i = 0; i < as.size(); ++i) CHECK_EQ(bits(batch[i]), bits(g.sample_near(as[i], bs[i])));
  }
  CHECK(std::isinf(Gauss{kNaN, 1.0}.near_tolerance()));
  CHECK(std::isinf(Gauss{0.0, kInf}.near_tolerance()));
  CHECK(std::isinf(Gauss{1e308, 1e308}.near_tolerance()));
}

TEST("rng: Gauss with scale 0 or NaN parameters") {
  const double means[] = {2.0, -7.5, 1e300, 0.1};
  Rng rng = Rng::from_seed(12345);
  for (const double m : means) CHECK_EQ(bits(Gauss{m, 0.0}.sample(rng)), bits(m));
  CHECK(std::isnan(Gauss{kNaN, 1.0}.sample(rng)));
  CHECK(std::isnan(Gauss{kNaN, 0.0}.sample(rng)));
  CHECK(std::isnan(Gauss{0.0, kNaN}.sample(rng)));
}

TEST("rng: get_distribution centre and scale") {
  struct Case {
    const char* name;
    std::vector<double> column;
    double mean, var;
    double centre, scale;  // compared bit for bit
  };
  const Case cases[] = {
      {"odd median", {3, 1, 2}, 0.5, 0.0, 2.0, 0.0},
      {"even median", {4, 1, 3, 2}, 0.5, 0.1, 2.5, 0.1 * (4.0 - 1.0)},
      {"even, mean 1: the maximum", {4, 1, 3, 2}, 1.0, 1.0, 4.0, 3.0},
      {"even, k = len - 1", {4, 1, 3, 2}, 0.75, 1.0, 3.5, 3.0},
      {"odd, k = len - 1", {5, 1, 4, 2, 3}, 0.9, 2.0, 5.0, 8.0},
      {"negative mean: the minimum", {4, 1, 3, 2}, -0.3, 1.0, 1.0, 3.0},
      {"NaN mean: the minimum", {3, 1, 2}, kNaN, 1.0, 1.0, 2.0},
      {"-inf mean: the minimum", {3, 1, 2}, -kInf, 1.0, 1.0, 2.0},
      {"single row", {7.25}, 0.5, 3.0, 7.25, 0.0},
      {"single row, mean just below 1", {-2.0}, 0.999, 3.0, -2.0, 0.0},
      {"-0 sorts before +0", {0.0, -0.0, 0.0}, 0.0, 1.0, -0.0, 0.0},
      {"+0 after -0", {0.0, -0.0, 0.0}, 0.5, 1.0, 0.0, 0.0},
      {"-0 is the minimum of an even column", {0.0, -0.0}, 0.0, 1.0, -0.0, 0.0},
      {"infinite range", {-kInf, 1.0, kInf}, 0.5, 0.5, 1.0, kInf},
      {"infinite range times 0", {-kInf, 1.0, kInf}, 0.5, 0.0, 1.0, kNaN},
      {"NaN sorts last", {1.0, kNaN, 2.0}, 0.5, 0.0, 2.0, kNaN},
      {"NaN at the centre", {1.0, kNaN, 2.0}, 1.0 - 1e-9, 1.0, kNaN, kNaN},
      {"-NaN sorts first", {1.0, -kNaN, 2.0}, 0.0, 1.0, -kNaN, kNaN},
  };
  for (const auto& c : cases) {
    const auto d = get_distribution(c.mean, c.var, column_matrix({c.column}));
    CHECK_EQ(d.size(), 1u);
    // Bit for bit, except that any NaN scale matches (its sign comes from the FPU).
    const bool scale_ok = std::isnan(c.scale) ? std::isnan(d[0].scale) : bits(d[0].scale) == bits(c.scale);
    if (bits(d[0].mean) != bits(c.centre) || !scale_ok) {
      CHECK_EQ(std::string(c.name), std::string("the expected centre and scale"));
    }
  }
  CHECK(0.1 * (4.0 - 1.0) != 0.3);
}

TEST("rng: get_distribution keeps columns apart") {
  const DataMatrix m = column_matrix({{3, 1, 2, 8}, {-1, -5, 0, 10}, {kNaN, 1, 1, 1}});
  const auto d = get_distribution(0.5, 0.5, m);
  CHECK_EQ(d.size(), 3u);
  CHECK_EQ(d[0].mean, 2.5);
  CHECK_EQ(d[0].scale, 3.5);
  CHECK_EQ(d[1].mean, -0.5);
  CHECK_EQ(d[1].scale, 7.5);
  CHECK_EQ(d[2].mean, 1.0);
  CHECK(std::isnan(d[2].scale));
}

TEST("rng: get_distribution faults outside the column") {
  struct Case {
    std::vector<double> column;
    double mean;
    const char* message;
  };
  const Case cases[] = {
      {{1, 2, 3, 4, 5}, 1.0, "index out of bounds: the len is 5 but the index is 5"},
      {{1, 2, 3}, 2.0, "index out of bounds: the len is 3 but the index is 6"},
      {{1, 2, 3, 4}, 1.25, "index out of bounds: the len is 4 but the index is 4"},
      {{1, 2, 3, 4}, 1.5, "index out of bounds: the len is 4 but the index is 5"},
      {{1}, 1.0, "index out of bounds: the len is 1 but the index is 1"},
      {{1, 2, 3}, 1e300, "index out of bounds: the len is 3 but the index is 4294967295"},
      {{1, 2, 3}, kInf, "index out of bounds: the len is 3 but the index is 4294967295"},
      {{1, 2, 3, 4}, kInf, "index out of bounds: the len is 4 but the index is 4294967294"},
  };
  for (const auto& c : cases) {
    const std::string message = c.message;
    CHECK_FAULT(get_distribution(c.mean, 1.0, column_matrix({c.column, c.column})), message);
  }
  // A table without rows has nothing at index 0; one without columns asks for nothing.
  CHECK_FAULT(get_distribution(0.5, 1.0, DataMatrix(0, 2)), "index out of bounds: the len is 0 but the index is 0");
  CHECK(get_distribution(0.5, 1.0, DataMatrix(0, 0)).empty());
  CHECK(get_distribution(2.0, 1.0, DataMatrix(5, 0)).empty());
}

namespace {

// The literal rule: fully sorted column, then the centre and the range.
struct LiteralOutcome {
  bool faulted = false;
  std::string message;
  std::vector<Gauss> result;
};

LiteralOutcome literal_distribution(double mean, double var, const DataMatrix& m) {
  LiteralOutcome out;
  try {
    for (std::size_t c = 0; c < m.cols; ++c) {
      std::vector<double> v(m.rows);
      for (std::size_t i = 0; i < m.rows; ++i) v[i] = m.at(i, c);
      std::sort(v.begin(), v.end(), velmora::core::total_less);
      const std::size_t len = v.size();
      const double p = std::floor(static_cast<double>(len) * mean);
      const std::size_t k = std::isnan(p) || p < 0 ? 0 : p > 4294967295.0 ? 4294967295u : static_cast<std::size_t>(p);
      auto at = [&](std::size_t i) {
        if (i >= len)
          velmora::core::fault("index out of bounds: the len is " + std::to_string(len) + " but the index is " +
                               std::to_string(i));
        return v[i];
      };
      double centre;
      if (len % 2 == 1 || k == 0) {
        centre = at(k);
      } else {
        const std::size_t j = k < len ? k : k - 1;
        centre = (at(k - 1) + at(j)) * 0.5;
      }
      out.result.push_back(Gauss{centre, var * (at(len - 1) - at(0))});
    }
  } catch (const velmora::core::InternalFault& e) {
    out.faulted = true;
    out.message = e.what();
  }
  return out;
}

// Bit for bit, except among NaNs: which operand's payload a sum of two NaNs carries
// depends on the operand order the compiler picks, and no result can show it (a NaN
// centre or scale only ever leads to a NaN sample).
bool same_value(double a, double b) { return bits(a) == bits(b) || (std::isnan(a) && std::isnan(b)); }

}  // namespace

TEST("rng: get_distribution equals the full sort on many small tables") {
  const double pool[] = {0.0, -0.0, 1.0, -1.0, 2.5, 1e-300, -1e300, kInf, -kInf, kNaN, -kNaN,
                         std::bit_cast<double>(0x7FF0000000000001ULL), std::bit_cast<double>(0xFFF8000000000123ULL)};
  const double means[] = {0.0, 0.1, 0.25, 0.5, 0.5000001, 0.75, 0.99, 1.0, 1.1, 2.0, -0.3, kNaN, kInf};
  const double vars[] = {0.0, 0.1, 1.0, -2.0};
  Rng rng = Rng::from_seed(2024);
  for (int round = 0; round < 400; ++round) {
    const std::size_t rows = rng.uniform_index(41), cols = rng.uniform_index(6);
    DataMatrix m(rows, cols);
    const bool from_pool = rng.uniform_index(2) == 0;
    for (double& cell : m.cells)
      cell = from_pool ? pool[rng.uniform_index(std::size(pool))] : std::floor(rng.next_f64() * 20.0) - 10.0;
    const double mean = means[rng.uniform_index(std::size(means))];
    const double var = vars[rng.uniform_index(std::size(vars))];
    const LiteralOutcome expected = literal_distribution(mean, var, m);
    if (expected.faulted) {
      CHECK_FAULT(get_distribution(mean, var, m), expected.message);
      continue;
    }
    const auto got = get_distribution(mean, var, m);
    CHECK_EQ(got.size(), expected.result.size());
    for (std::size_t c = 0; c < got.size() && c < expected.result.size(); ++c) {
      CHECK(same_value(got[c].mean, expected.result[c].mean));
      CHECK(same_value(got[c].scale, expected.result[c].scale));
    }
  }
}

TEST("rng: get_distribution equals the full sort on tables large enough to share out") {
  // The last two hold more than 2^18 values, enough to be split among threads.
  const std::size_t shapes[][2] = {{3000, 13}, {4097, 8}, {40000, 1}, {601, 70}, {70001, 4}, {2999, 90}};
  const double means[] = {0.5, 0.0, 0.9999, 0.3};
  Rng rng = Rng::from_seed(77);
  for (const auto& shape : shapes) {
    DataMatrix m(shape[0], shape[1]);
    for (double& cell : m.cells) cell = rng.uniform_index(50) == 0 ? kNaN : std::floor(rng.next_f64() * 1000.0) - 500.0;
    for (const double mean : means) {
      const LiteralOutcome expected = literal_distribution(mean, 0.25, m);
      CHECK(!expected.faulted);
      const auto got = get_distribution(mean, 0.25, m);
      CHECK_EQ(got.size(), expected.result.size());
      for (std::size_t c = 0; c < got.size() && c < expected.result.size(); ++c) {
        CHECK(same_value(got[c].mean, expected.result[c].mean));
        CHECK(same_value(got[c].scale, expected.result[c].scale));
      }
    }
  }
}

TEST("rng: every sample of a zero-scale column is its centre") {
  const auto d = get_distribution(0.5, 0.0, column_matrix({{3, 1, 2}}));
  Rng rng = Rng::from_seed(8);
  for (const double s : get_samples(std::vector<std::size_t>(25, 0), d, rng)) CHECK_EQ(bits(s), bits(2.0));
}

TEST("rng: get_samples draws in list order") {
  const std::vector<Gauss> d = {{0.0, 1.0}, {-3.0, 0.5}};
  const std::vector<std::size_t> columns = {1, 0, 1};
  Rng rng = Rng::from_seed(5), literal = Rng::from_seed(5);
  const auto samples = get_samples(columns, d, rng);
  CHECK_EQ(samples.size(), 3u);
  const double known[] = {-2.2683165925745965, -0.7190912289023516, -3.2528239373866055};
  for (std::size_t i = 0; i < samples.size() && i < 3; ++i) {
    CHECK_EQ(bits(samples[i]), bits(known[i]));
    CHECK_EQ(bits(samples[i]), bits(d[columns[i]].sample(literal)));
  }
  CHECK_EQ(rng.next_u32(), literal.next_u32());
  CHECK(get_samples({}, d, rng).empty());
  CHECK_EQ(rng.next_u32(), literal.next_u32());
}

TEST("rng: get_samples faults on a column without a distribution, keeping earlier draws") {
  const std::vector<Gauss> d = {{0.0, 1.0}, {1.0, 1.0}};
  Rng rng = Rng::from_seed(6), literal = Rng::from_seed(6);
  CHECK_FAULT(get_samples({0, 2, 1}, d, rng), "index out of bounds: the len is 2 but the index is 2");
  (void)d[0].sample(literal);
  CHECK_EQ(rng.next_u32(), literal.next_u32());
}
