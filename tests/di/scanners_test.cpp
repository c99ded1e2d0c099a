// The framework scanners over small source trees: what each pattern finds,
// what it passes over, and the shared walk and text rules.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "di/scanners.h"
#include "support/temp_dir.h"

namespace ostrel::di {
namespace {

namespace fs = std::filesystem;
using ostrel::testing::TempDir;
using ostrel::testing::write_file;

using ScannerFn = std::vector<DiInjection> (*)(ScanRun&);

// consumer|injected|file|line|framework|mechanism, one record a line.
std::string dump(const std::vector<DiInjection>& records) {
  std::string out;
  for (const auto& r : records) {
    // Each record ends in its own newline, so an empty list dumps as an empty string, which is
    // what the cases with nothing to find expect.
    out += r.consumer + "|" + r.injected_type + "|" + r.file + "|" + std::to_string(r.line) + "|" + r.framework +
           "|" + r.mechanism + "\n";
  }
  return out;
}

// One source tree, one scanner and the exact text its records must dump to. The whole dump is
// compared, so a record that is extra, missing, repeated or out of order fails the case.
struct ScanCase {
  const char* name;
  ScannerFn scanner;
  // The order here is only the order of writing. The ASP.NET case lists Startup.cs first, yet
  // expects the records of OrdersController.cs before it, because records come out by path.
  std::vector<std::pair<const char*, const char*>> files;  // relative path, text
  const char* expected;
};

void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }

std::string scan(const ScanCase& c) {
  TempDir dir;
  for (const auto& [path, text] : c.files) write_file(dir / path, text);
  // dir is declared before run and so outlives it: the tree has to stay on disk until the scanner
  // has read it.
  ScanRun run(dir.path(), 1 << 20);
  return dump(c.scanner(run));
}

class Scanners : public ::testing::TestWithParam<ScanCase> {};

TEST_P(Scanners, FindTheInjectionsOfTheirFramework) { EXPECT_EQ(scan(GetParam()), GetParam().expected); }

const ScanCase kCases[] = {
    {"NestConstructorParameters", scan_nestjs,
     {{"a.ts", "@Injectable()\nexport class Users {\n  constructor(private readonly usersService: UsersService, "
               "private mailer: MailService) {}\n}\n"}},
     "Users|UsersService|a.ts|3|nestjs|constructor\nUsers|MailService|a.ts|3|nestjs|constructor\n"},
    {"NestNeedsAnAccessModifier", scan_nestjs,
     {{"a.ts", "@Injectable()\nclass A { constructor(usersService: UsersService) {} }"}}, ""},
    {"NestDropsRepositoryAndBuiltins", scan_nestjs,
     {{"a.ts", "@Controller('x')\nclass A { constructor(private r: Repository<User>, private o: Observable<User>, "
               "private m: Map<string, number>, private s: string) {} }"}},
     ""},
    {"NestDecoratorsComeFirstFromTheWholeList", scan_nestjs,
     {{"a.ts", "@Injectable()\nclass S {\n  constructor(private mail: Mail,\n    @InjectRepository(User) private "
               "users: Repository<User>,\n    @Inject('app.CONFIG') private cfg: Cfg) {}\n}"}},
     "S|User|a.ts|3|nestjs|@InjectRepository(User)\nS|app.CONFIG|a.ts|3|nestjs|@Inject('app.CONFIG')\n"
     "S|Mail|a.ts|3|nestjs|constructor\n"},
    {"NestSkipsAnInjectableWithOptions", scan_nestjs,
     {{"a.ts", "@Injectable({ scope: Scope.REQUEST })\nclass A { constructor(private b: B) {} }"}}, ""},
    {"NestCreditsTheFirstClassAndReadsOnlyTs", scan_nestjs,
     {{"a.ts", "@Injectable()\nclass First {}\nclass Second { constructor(private b: B) {} }"},
      {"b.tsx", "@Injectable()\nclass C { constructor(private d: D) {} }"}},
     "First|B|a.ts|3|nestjs|constructor\n"},
    {"AngularConstructorsThenInjectCalls", scan_angular,
     {{"c.ts", "@Component({})\nexport class C {\n  private store = inject(Store);\n  x = inject(String);\n  "
               "constructor(private r: Repository<User>) {}\n}"}},
     "C|Repository|c.ts|5|angular|constructor\nC|Store|c.ts|3|angular|inject()\n"},
    {"AngularAcceptsInjectableWithOptions", scan_angular,
     {{"a.ts", "@Injectable({ providedIn: 'root' })\nclass A { constructor(private b: B) {} }"}},
     "A|B|a.ts|2|angular|constructor\n"},
    {"FastApiModuleThenFunctions", scan_fastapi,
     {{"m.py", "router = APIRouter(dependencies=[Depends(verify_token)])\r\n\r\nasync def handler(user = "
               "Depends(current_user), db = Depends(get_db)):\r\n    pass\r\nx = Depends(late)"}},
     "<module>|verify_token|m.py|1|fastapi|Depends(verify_token)\nhandler|current_user|m.py|3|fastapi|Depends("
     "current_user)\nhandler|get_db|m.py|3|fastapi|Depends(get_db)\nhandler|late|m.py|5|fastapi|Depends(late)\n"},
    {"FastApiNeedsTheExactCall", scan_fastapi, {{"m.py", "def f(x = depends(get_db)):\n  pass\n"}}, ""},
    {"FlaskObjectsThenBindings", scan_flask,
     {{"ext.py", "db.init_app(app=app)\ndb = SQLAlchemy()\nself.cache = Cache(config)\nm = Mongo(app)\n"
                 "a = Apis(app)\nlogin_manager.init_app(app)\n"}},
     "<module>|SQLAlchemy|ext.py|2|flask|extension:db=SQLAlchemy\n<module>|Cache|ext.py|3|flask|extension:cache="
     "Cache\napp|db|ext.py|1|flask|init_app(db.init_app(app))\napp|login_manager|ext.py|6|flask|init_app(login_"
     "manager.init_app(app))\n"},
    {"DjangoSettingsOnly", scan_django,
     {{"proj/settings.py",
       "AUTH_USER_MODEL = 'accounts.User'\nAUTHENTICATION_BACKENDS = [\n    'django.contrib.auth.backends.Model"
       "Backend',\n    'x',\n    'Plain',\n]\nMIDDLEWARE_CLASSES = ['a.B']\nMIDDLEWARE = ('a.C',)\nREST_FRAMEWORK = "
       "{\n  'DEFAULT_PERMISSION_CLASSES': ['p.IsOwner'],\n  \"DEFAULT_PARSER_CLASSES\": ['p.Json'],\n}\n"},
      {"proj/settings/base.py", "AUTH_USER_MODEL = 'a.B'\n"},
      {"production_settings.py", "AUTH_USER_MODEL = 'a.B'\n"}},
     "settings|User|proj/settings.py|1|django|AUTH_USER_MODEL=accounts.User\nsettings|ModelBackend|proj/settings.py"
     "|2|django|AUTHENTICATION_BACKENDS:django.contrib.auth.backends.ModelBackend\nsettings|Plain|proj/settings.py|2|"
     "django|AUTHENTICATION_BACKENDS:Plain\nsettings|IsOwner|proj/settings.py|10|django|REST_FRAMEWORK:p.IsOwner\n"},
    {"LaravelBindingsThenConstructors", scan_laravel,
     {{"P.php", "<?php\nclass P extends ServiceProvider {\n  function register() {\n    $this->app->singleton("
                "PaymentGateway::class, StripeGateway::class);\n    app->bind(\\App\\Mailer::class, Smtp::class);\n  "
                "}\n  public function __construct(private UserRepository $users, int $limit, ?LoggerInterface $log, "
                "Request $request) {}\n}\n"},
      {"routes.php", "<?php\n$this->app->bind(A::class, B::class);\n"}},
     "PaymentGateway|StripeGateway|P.php|4|laravel|bind(PaymentGateway,StripeGateway)\nP|UserRepository|P.php|7|"
     "laravel|constructor\nP|LoggerInterface|P.php|7|laravel|constructor\nA|B|routes.php|2|laravel|bind(A,B)\n"},
    {"GoConstructorsThenWire", scan_go,
     {{"s.go", "func NewUserService(repo UserRepository, log *zap.Logger, ctx context.Context) *UserService {}\n"
               "func NewServer(cfg Config) (*Server, error) {}\nfunc (f *Factory) NewThing(x Dep) *Thing {}\n"
               "func init() { wire.Build(NewDB, wire.Bind(new(Repo), new(*RepoImpl))) }\n"}},
     "UserService|UserRepository|s.go|1|go_struct|constructor(NewUserService)\nUserService|Logger|s.go|1|go_struct"
     "|constructor(NewUserService)\nwire_injector|NewDB|s.go|4|go_di|wire.Build(NewDB)\nwire_injector|Bind|s.go|4|"
     "go_di|wire.Build(Bind)\nwire_injector|new|s.go|4|go_di|wire.Build(new)\nwire_injector|Repo|s.go|4|go_di|wire"
     ".Build(Repo)\n"},
    {"RailsAssociationsAndMixins", scan_rails,
     {{"app/order.rb", "# this class handles billing\nclass Order < ApplicationRecord\n  has_many :comments, "
                       "class_name: 'Note'\n  has_and_belongs_to_many :tags\n  include ActiveSupport::Concern\n  "
                       "include Comments::Formatting\n  extend Actionable\n  includes :posts\nend\n"},
      {"app/concern.rb", "module Only\n  include Trackable\nend\n"}},
     "handles|Note|app/order.rb|3|rails|association(class_name)\nhandles|Comment|app/order.rb|3|rails|association("
     "comments)\nhandles|Tag|app/order.rb|4|rails|association(tags)\nhandles|Comments::Formatting|app/order.rb|6|"
     "rails|include\n"},
    {"AspNetRegistrationsAndConstructors", scan_aspnet,
     {{"Startup.cs", "services.AddTransient<IMailer, SmtpMailer>();\nservices.AddSingleton<Clock>();\nbuilder."
                     "Services.AddScoped<IRepo, Repo>();\n"},
      {"OrdersController.cs",
       "[ApiController]\npublic class OrdersController : ControllerBase {\n  public OrdersController(ILogger<Orders"
       "Controller> logger, IOrderService orders, int retries, ILoggerFactory f, IRepository<User> repo) {}\n}\n"},
      {"Partial.cs", "public partial class PartialService { public PartialService(IDep d) {} }"}},
     "OrdersController|IOrderService|OrdersController.cs|3|aspnet|constructor\nOrdersController|ILoggerFactory|"
     "OrdersController.cs|3|aspnet|constructor\nOrdersController|IRepository|OrdersController.cs|3|aspnet|"
     "constructor\nIMailer|SmtpMailer|Startup.cs|1|aspnet|AddScoped<IMailer,SmtpMailer>\nStartup|Clock|Startup.cs|2"
     "|aspnet|AddScoped<Clock>\n"},
    {"SpringFieldsConstructorsBeans", scan_spring,
     {{"a/OrderService.java",
       "@Service\npublic class OrderService {\n  @Autowired private UserRepository users;\n  @Resource(name = \"c\")"
       " Map<String, Foo> cache;\n  public OrderService(final OrderRepository repo, String name, int limit) {}\n  "
       "@Bean public DataSource dataSource() { return null; }\n}\n"},
      {"b/Plain.java", "public class Plain {\n  @Inject Clock clock;\n  public Plain(Dep d) {}\n}\n"},
      {"c/Api.java", "public interface Api { @Autowired Foo foo; }"},
      {"d/Conf.kt", "class Conf {\n  @Bean fun dataSource(): DataSource = DataSource()\n}\n"}},
     "OrderService|UserRepository|a/OrderService.java|3|spring|field:@Autowired(users)\nOrderService|Map|a/Order"
     "Service.java|4|spring|field:@Autowired(cache)\nOrderService|OrderRepository|a/OrderService.java|5|spring|"
     "constructor\nOrderService|DataSource|a/OrderService.java|6|spring|@Bean(dataSource)\nPlain|Clock|b/Plain.java"
     "|2|spring|field:@Autowired(clock)\nConf|fun|d/Conf.kt|2|spring|@Bean(dataSource)\n"},
};

// The name of the row becomes the end of the test's name, so rows need unique names made of
// letters, digits and underscores. Without this function they would be numbered by position.
INSTANTIATE_TEST_SUITE_P(Each, Scanners, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ScanCase>& p) { return p.param.name; });

// Runs the two steps in this order: categories trades ies for y and becomes Category, addresses
// and boxes lose es, user_roles loses its s. The rules go by endings, which is why series gives
// Sery and news gives New.
TEST(RailsNames, SingularizeThenCamelize) {
  // The last rows hold the edges: a lone s shrinks to an empty string, the empty part between two
  // underscores adds nothing, and capitalising handles characters beyond ASCII, where ß grows into
  // SS.
  const std::pair<const char*, const char*> cases[] = {
      {"categories", "Category"}, {"addresses", "Address"}, {"boxes", "Box"},     {"quizzes", "Quizz"},
      {"glasses", "Glass"},       {"series", "Sery"},       {"people", "People"}, {"news", "New"},
      {"user_roles", "UserRole"}, {"line__items", "LineItem"}, {"s", ""},         {"ärzte_ßlot", "ÄrzteSSlot"},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(camelize(singularize(name)), expected) << name;
}

TEST(SharedRules, TextHelpers) {
  EXPECT_EQ(line_at("ab\r\ncd\nef", 0), 1u);
  EXPECT_EQ(line_at("ab\r\ncd\nef", 4), 2u);
  EXPECT_EQ(LineIndex("ab\r\ncd\nef").line_at(7), 3u);
  // Byte 2 is the newline itself, which still belongs to the line it ends.
  EXPECT_EQ(LineIndex("ab\ncd").line_at(2), 1u);
  EXPECT_EQ(base_type("Repository<User, Long>"), "Repository");
  EXPECT_EQ(go_base_type("**Config"), "Config");
  EXPECT_EQ(go_base_type("*zap.Logger"), "Logger");
  EXPECT_TRUE(is_builtin_type("Long"));
  EXPECT_TRUE(is_builtin_type("long"));
  // Case matters, though Long and long are both accepted. Folding it would turn LONG into a
  // builtin as well.
  EXPECT_FALSE(is_builtin_type("LONG"));
  EXPECT_FALSE(is_builtin_type("map"));
  EXPECT_EQ(first_class_name("export default class Foo {}").value(), "Foo");
  // The word class may be the tail of a longer word, but a separate name has to follow it. The
  // Rails case gets its consumer, handles, in the same way from the words of a comment.
  EXPECT_EQ(first_class_name("subclass Bar").value(), "Bar");
  // value() opens the outer result, which tells whether the search went through; the optional
  // inside it is what is empty when there is no class.
  EXPECT_EQ(first_class_name("classy").value(), std::nullopt);
}

// The records one scanner's file rules make of a text.
std::string records_of(FileScan (*rule)(FileRecords&), const std::string& text) {
  const SourceFile source{"a", text, LineIndex(text)};
  FileRecords file{source, {}};
  const auto done = rule(file);
  // The message is evaluated only when the check fails, so error() is not called on a result that
  // succeeded. The ASSERT macros cannot be used here, as they need a function returning void.
  EXPECT_TRUE(done.has_value()) << done.error().message();
  return dump(file.records);
}

// A stretch whose end a pattern looks for (a parameter list, type
// arguments, a list setting, the rest of an association's line) is read at
// most kLookAhead bytes ahead: ending within the bound it is found, one
// byte longer it is not read, so a missing closer never sends a search to
// the end of the file.
TEST(SharedRules, StretchesAreReadUpToTheLookAhead) {
  struct Case {
    const char* name;
    FileScan (*rule)(FileRecords&);
    std::string before;   // the text up to the stretch
    std::string inside;   // the stretch's own words, after the blanks that pad it
    std::string after;    // the closer and the rest
    const char* found;    // the record made when the stretch is within the bound
  };
  const Case cases[] = {
      {"Go parameters", scan_go_file, "func NewA(", "d Dep", ") *A\n", "A|Dep|a|1|go_struct|constructor(NewA)\n"},
      {"Spring type arguments", scan_spring_file, "public class C {\n@Bean public A<", "B", "> make() {}\n}\n",
       "C|A|a|2|spring|@Bean(make)\n"},
      {"Django list setting", scan_django_file, "MIDDLEWARE = [", "'a.B'", "]\n",
       "settings|B|a|1|django|MIDDLEWARE:a.B\n"},
      {"Rails association line", scan_rails_file, "class U\n  has_one :a", ",x", "class_name: 'P'\n",
       "U|P|a|2|rails|association(class_name)\nU|A|a|2|rails|association(a)\n"},
  };
  for (const Case& c : cases) {
    for (const size_t stretch : {kLookAhead, kLookAhead + 1}) {
      // Pads the stretch to its exact length: d Dep has 5 bytes, so it gets kLookAhead - 5 blanks,
      // then one more in the second round. The sizes are unsigned, so an inside longer than
      // kLookAhead would wrap the count to a huge number.
      const std::string text = c.before + std::string(stretch - c.inside.size(), ' ') + c.inside + c.after;
      const std::string records = records_of(c.rule, text);
      if (stretch == kLookAhead) {
        EXPECT_EQ(records, c.found) << c.name;
      } else {
        // Past the bound only this text has to be missing, as a scanner may still make other
        // records. For Rails it holds two records, and losing either one is enough.
        EXPECT_EQ(records.find(c.found), std::string::npos) << c.name << ": " << records;
      }
    }
  }
}

// Paths the walk lists for "rb", as a scanner would see them.
std::string walked(const fs::path& root) {
  ScanRun run(root, 1 << 20);
  std::string out;
  // The callback adds one blank record for each file it is given, so the result is a list of
  // paths. The path is not passed to add; it comes from the file being visited.
  for (const auto& r : run.collect({"rb"}, [](FileRecords& f) -> Expected<void, PatternError> {
         f.add("", "", 0, "", "");
         return {};
       })) {
    out += r.file + "\n";
  }
  return out;
}

TEST(SourceWalk, SkipsListedDirectoriesStaysInsideAndIsSorted) {
  TempDir outside;
  write_file(outside / "far.rb", "");
  TempDir dir;
  // build is skipped at the top and below lib, while Build and the hidden .github are walked. The
  // name .rb has no extension, and x.RB differs in case. The test needs a case-sensitive file
  // system, since build and Build must be two directories.
  for (const char* path : {"b.rb", "a.b.rb", ".rb", "Makefile", "x.RB", "build/skip.rb", "lib/build/skip.rb",
                           "Build/kept.rb", ".github/kept.rb", "node_modules/m.rb", "lib/z.rb"}) {
    write_file(dir / path, "");
  }
  // Points back at the root: following it would list the tree again under lib/loop, and again
  // inside that. The next two links lead outside the root, one to a directory and one to a file.
  fs::create_directory_symlink(dir.path(), dir / "lib/loop");
  fs::create_directory_symlink(outside.path(), dir / "out");
  fs::create_symlink(outside / "far.rb", dir / "far.rb");
  EXPECT_EQ(walked(dir.path()), ".github/kept.rb\nBuild/kept.rb\na.b.rb\nb.rb\nlib/z.rb\n");
  // The skip list applies to directories met on the way down, not to the root the caller names,
  // and paths are relative to that root.
  EXPECT_EQ(walked(dir / "build"), "skip.rb\n");
  EXPECT_EQ(walked(dir / "missing"), "");
}

// A file that is not UTF-8, or on which a search gives up, is skipped with
// one warning (its earlier records dropped); the other files still count.
TEST(SourceWalk, UnusableFilesAreCountedWarnings) {
  TempDir dir;
  // The include would give a record by itself, so its absence from the limited scan shows that the
  // file is dropped as a whole.
  std::string heavy = "class A\n  include Trackable\n ";
  // The value of class_name is unquoted, so each association gives just the one record for items.
  for (int i = 0; i < 300; ++i) heavy += " has_many :items class_name: x";
  write_file(dir / "a.rb", "class A\n  include Trackable\n\xff\xfe");
  write_file(dir / "b.rb", heavy + "\n");
  write_file(dir / "c.rb", "class C\n  extend Searchable\nend\n");
  // Low enough that the association pattern gives up on the long line of
  // b.rb (each of its starts reads up to kLookAhead bytes ahead), and high
  // enough for every search on the short files.
  ostrel::detail::set_match_limit(100);
  ScanRun run(dir.path(), 1 << 20);
  const auto records = scan_rails(run);
  // Has to come before the second scan: the limit is set outside any ScanRun, so it would go on
  // applying. The associations found afterwards show that 0 lifts the limit of 100.
  ostrel::detail::set_match_limit(0);
  ScanRun again(dir.path(), 1 << 20);
  const auto unlimited = scan_rails(again);
  EXPECT_EQ(dump(records), "C|Searchable|c.rb|2|rails|extend\n");
  ASSERT_EQ(run.warnings().size(), 2u);
  EXPECT_EQ(run.warnings()[0], "Dependency-injection scan skipped a.rb: not valid UTF-8");
  EXPECT_EQ(run.warnings()[1], "Dependency-injection scan skipped b.rb: match limit exceeded");
  // One include and 300 associations from b.rb plus one extend from c.rb make 302, so equal
  // associations on the same line are not merged.
  EXPECT_EQ(unlimited.size(), 302u);
  // a.rb is still skipped, since its encoding has nothing to do with the limit.
  EXPECT_EQ(again.warnings().size(), 1u);
}

}  // namespace
}  // namespace ostrel::di
