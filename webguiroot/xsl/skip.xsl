<?xml version="1.0" encoding="UTF-8"?>
<!-- After a login: forwards the browser to the address of "autoskip",
     carrying the new session id. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:include href="common.xsl"/>
  <xsl:output method="html" encoding="UTF-8" indent="yes"/>

  <xsl:template match="/">
    <xsl:variable name="target">
      <xsl:call-template name="link">
        <xsl:with-param name="page" select="/zem_morvane_page/autoskip/url"/>
      </xsl:call-template>
    </xsl:variable>
    <html>
      <head>
        <meta http-equiv="Content-Type" content="text/html; charset=UTF-8"/>
        <meta http-equiv="refresh" content="0;url={$target}"/>
        <title>Login</title>
        <xsl:call-template name="style"/>
      </head>
      <body>
        <div class="bar"><h1>RAID Management Console</h1></div>
        <main>
          <div class="box">
            <a id="forward" href="{$target}">Continue</a>
          </div>
        </main>
      </body>
    </html>
  </xsl:template>
</xsl:stylesheet>
